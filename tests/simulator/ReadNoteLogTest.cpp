// The readers' notes reach the application's log from the render, wetmap and
// viewport threads while the plug-in's other entries come from threads of
// their own (a render instance that found no file where its frame should
// be): every entry arrives whole, whichever thread writes it.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/max/Interface.h"
#include "simulator/ApplicationLog.h"
#include "simulator/ReadNoteLog.h"
#include "solver/NativeFilePath.h"
#include "solver/ReadNotes.h"

namespace {

TEST(ReadNoteLogTest, NotesAndOtherEntriesFromManyThreadsAllArrive) {
    GetCOREInterface()->Log()->Clear();
    InstallReadNoteLog();
    constexpr int kThreads = 8;
    constexpr int kEntries = 400;
    // A file no test makes, named anew for each run of the test: each note is
    // new, so each one is said.
    static int run = 0;
    const std::string folder = "/nonexistent/ondrix_read_note_" + std::to_string(++run) + "_";
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &folder] {
            const df::FilePath file = df::NativeFilePath::Of(folder + std::to_string(t));
            for (int i = 0; i < kEntries; ++i) {
                if (t % 2 == 0)
                    df::NoteRead(file, "note " + std::to_string(i));
                else
                    LogOndrix(SYSLOG_WARN, L"Ondrix: entry %d of thread %d", i, t);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    RemoveReadNoteLog();

    const std::vector<LogSys::Entry> entries = GetCOREInterface()->Log()->Entries();
    GetCOREInterface()->Log()->Clear();
    ASSERT_EQ(entries.size(), size_t(kThreads * kEntries));
    for (const LogSys::Entry& entry : entries) {
        EXPECT_EQ(entry.type, SYSLOG_WARN);
        EXPECT_EQ(entry.title, L"Ondrix");
        EXPECT_EQ(entry.text.rfind(L"Ondrix: ", 0), 0u);
    }
}

}  // namespace
