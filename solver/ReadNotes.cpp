#include "solver/ReadNotes.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>

#include "solver/FileOperations.h"

namespace df {

namespace {

std::atomic<ReadNoteSink> gSink{nullptr};

// The notes said already, each with the stamp of the file it is about:
// the viewport, the renderer and the effects read one frame again and again,
// and a file says its note once until it is written anew.
struct SaidNotes {
    using Key = std::tuple<std::filesystem::path, std::string, int64_t, uint64_t>;
    std::mutex mutex;
    std::set<Key> said;

    // True the first time.
    bool FirstTime(const FilePath& file, const std::string& note) {
        const FileStamp stamp = FileStampOf(file).value_or(FileStamp{});
        Key key{file.Native(), note, stamp.writeTime, stamp.size};
        std::lock_guard lock(mutex);
        // A session that meets more damaged files than this is told again.
        constexpr size_t kMostKept = 4096;
        if (said.size() >= kMostKept) {
            said.clear();
        }
        return said.insert(std::move(key)).second;
    }
};

SaidNotes& Said() {
    static SaidNotes said;
    return said;
}

}  // namespace

void SetReadNoteSink(ReadNoteSink sink) {
    gSink.store(sink);
}

void NoteRead(const FilePath& file, const std::string& note) {
    ReadNoteSink sink = gSink.load();
    if (sink != nullptr && Said().FirstTime(file, note)) {
        sink(file, note);
    }
}

std::string ScaleBeyondBoundNote(const std::string& channel, float declared,
                                 const std::string& bound, const std::string& shown) {
    return channel + " left out: their scale " + NoteNumber(declared) + " is beyond " + bound +
           "; " + shown;
}

std::string NoteNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace df
