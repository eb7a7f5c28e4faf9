#pragma once

// Collects what the file readers note while it lives, as the plug-in's log
// would take it.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "solver/ReadNotes.h"

namespace df::test {

class ReadNoteCapture {
public:
    ReadNoteCapture() { SetReadNoteSink(&Take); }
    ~ReadNoteCapture() {
        SetReadNoteSink(nullptr);
        std::lock_guard lock(Mutex());
        Notes().clear();
    }
    ReadNoteCapture(const ReadNoteCapture&) = delete;
    ReadNoteCapture& operator=(const ReadNoteCapture&) = delete;

    // Whether a note about a file of this name says `text`.
    bool Said(const std::string& fileName, const std::string& text) const {
        std::lock_guard lock(Mutex());
        return std::any_of(Notes().begin(), Notes().end(), [&](const std::string& note) {
            return note.find(fileName + ": ") == 0 && note.find(text) != std::string::npos;
        });
    }
    size_t Count() const {
        std::lock_guard lock(Mutex());
        return Notes().size();
    }

private:
    static void Take(const FilePath& file, const std::string& note) {
        std::lock_guard lock(Mutex());
        Notes().push_back(file.Native().filename().string() + ": " + note);
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Notes() {
        static std::vector<std::string> notes;
        return notes;
    }
};

}  // namespace df::test
