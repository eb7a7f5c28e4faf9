#pragma once

// What a reader of a file left out of it, or why it refused it, told to the
// user. Readers are engine code and know nothing of the application's log:
// the plug-in points the sink at its log when it loads, and without a sink
// the notes go nowhere. Readers run on any thread, so the sink is called on
// any thread too. One note about one version of a file reaches the sink once,
// however often the file is read.

#include <string>

#include "solver/FilePath.h"

namespace df {

// `note` says what was left out and what the user sees instead.
using ReadNoteSink = void (*)(const FilePath& file, const std::string& note);

// Points the notes at `sink`; null drops them.
void SetReadNoteSink(ReadNoteSink sink);

void NoteRead(const FilePath& file, const std::string& note);

// The note of a quantised channel left out because its declared scale lies
// beyond the channel's bound: "<channel> left out: their scale <declared> is
// beyond <bound>; <shown>", where `shown` is what the user sees instead.
std::string ScaleBeyondBoundNote(const std::string& channel, float declared,
                                 const std::string& bound, const std::string& shown);

// A number as a note shows it: six significant digits.
std::string NoteNumber(double value);

}  // namespace df
