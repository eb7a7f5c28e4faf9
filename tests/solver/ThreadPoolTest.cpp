/*
 * Exercises the ways of spreading work over threads: ThreadPool::ParallelFor hands out index
 * ranges, RunTeam runs one function per member with a StepSequence ordering their chunks, and
 * SpawnParallelFor splits a range over threads. Most tests pass a body that records what it was
 * given, then inspect the record after the call returns. That reading takes no lock, so it relies
 * on each call returning only once its bodies are done. Other tests cover exceptions, nesting,
 * competing callers, teardown and, on Linux, worker priority.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "solver/StepSequence.h"
#include "solver/ThreadPool.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace df {
namespace {

TEST(ThreadPool, ParticipantsFollowTheHardwareThreadCount) {
    // A count of 0, which the standard library reports when it cannot tell, still gives one
    // participant. One thread is left free at 3 to 5 and two from 6 on, as in 8 to 6.
    const std::pair<unsigned, int32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2},  {4, 3},
                                                  {5, 4}, {6, 4}, {8, 6}, {16, 14}};
    for (const auto& [hardware, participants] : cases) {
        EXPECT_EQ(ThreadPool::ParticipantsFor(hardware), participants) << "h = " << hardware;
    }
}

TEST(ThreadPool, ChunksAreAboutEightPerParticipantWithinLimits) {
    // Eight chunks for each of 6 participants make 48: 10000 / 48 gives 208, 100 / 48 gives 2 and
    // is raised to 64, and 1000000 / 48 gives 20833 and is cut to 1024.
    EXPECT_EQ(ThreadPool::ChunkFor(10000, 6), 208);
    EXPECT_EQ(ThreadPool::ChunkFor(100, 6), 64);
    EXPECT_EQ(ThreadPool::ChunkFor(1000000, 6), 1024);
}

// Counts visits per index; ranges are disjoint, so plain increments suffice
// (and the thread sanitizer would flag an overlap).
struct VisitCounter {
    std::vector<uint8_t> visits;
    explicit VisitCounter(size_t n) : visits(n, 0) {}
    // ParallelFor passes int32_t ranges and SpawnParallelFor uint64_t ones, hence the two
    // overloads.
    void operator()(int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            ++visits[size_t(i)];
        }
    }
    void operator()(uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) {
            ++visits[size_t(i)];
        }
    }
    bool EachOnce() const {
        for (uint8_t count : visits) {
            if (count != 1) {
                return false;
            }
        }
        return true;
    }
};

TEST(ThreadPool, EveryIndexIsVisitedExactlyOnce) {
    ThreadPool pool(4);
    // The sizes straddle the smallest chunk of 64 and the point where 2048 / (8 * 4) reaches it.
    // For 0 there is nothing to visit and EachOnce holds trivially.
    for (int32_t n : {0, 1, 63, 64, 65, 2047, 2048, 2049, 1000000}) {
        VisitCounter counter{size_t(n)};
        pool.ParallelFor(n, counter);
        EXPECT_TRUE(counter.EachOnce()) << "n = " << n;
    }
}

TEST(ThreadPool, ProcessPoolVisitsEveryIndexExactlyOnce) {
    VisitCounter counter(123457);
    GetThreadPool().ParallelFor(123457, counter);
    EXPECT_TRUE(counter.EachOnce());
}

// Unlike VisitCounter, calls on different threads grow the same vectors here, so a lock is needed.
// Both pushes happen under it, which keeps calls[n] and threads[n] a pair.
struct CallRecorder {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::vector<std::thread::id> threads;
    void operator()(int32_t begin, int32_t end) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(begin, end);
        threads.push_back(std::this_thread::get_id());
    }
};

TEST(ThreadPool, SmallJobRunsAsOneCallOnTheCaller) {
    ThreadPool pool(4);
    CallRecorder recorder;
    pool.ParallelFor(63, recorder);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(0, 63));
    EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
}

TEST(ThreadPool, SixtyFourItemsAreOneChunk) {
    ThreadPool pool(4);
    CallRecorder recorder;
    pool.ParallelFor(64, recorder);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(0, 64));
}

// With nobody to share with, the range is not cut up, although ChunkFor would limit a chunk to
// 1024.
TEST(ThreadPool, SingleParticipantRunsSerially) {
    ThreadPool pool(1);
    CallRecorder recorder;
    pool.ParallelFor(100000, recorder);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(0, 100000));
}

TEST(ThreadPool, BodyExceptionReachesTheCallerAndThePoolStaysUsable) {
    ThreadPool pool(4);
    // The chunk size is 100000 / 32 = 3125 cut to 1024, so the failure falls in the first chunk,
    // an early one and the last. Exactly one chunk throws each time.
    for (int32_t failingIndex : {0, 5000, 99999}) {
        auto failing = [failingIndex](int32_t begin, int32_t end) {
            if (failingIndex >= begin && failingIndex < end) {
                throw std::runtime_error("body failed");
            }
        };
        EXPECT_THROW(pool.ParallelFor(100000, failing), std::runtime_error);
    }
    VisitCounter counter(50000);
    pool.ParallelFor(50000, counter);
    EXPECT_TRUE(counter.EachOnce());
}

// Each caller checks its own counter straight after its call, so a job that returned early, or ran
// ranges of the other caller's job, would show as a wrong count.
TEST(ThreadPool, TwoCallersShareThePoolOneJobAtATime) {
    ThreadPool pool(4);
    VisitCounter first(300000);
    VisitCounter second(200000);
    std::thread other([&] {
        for (int repeat = 0; repeat < 20; ++repeat) {
            std::fill(second.visits.begin(), second.visits.end(), 0);
            pool.ParallelFor(200000, second);
            ASSERT_TRUE(second.EachOnce());
        }
    });
    for (int repeat = 0; repeat < 20; ++repeat) {
        std::fill(first.visits.begin(), first.visits.end(), 0);
        pool.ParallelFor(300000, first);
        ASSERT_TRUE(first.EachOnce());
    }
    other.join();
}

TEST(ThreadPool, NestedLoopRunsSeriallyInsteadOfDeadlocking) {
    ThreadPool pool(4);
    // One counter per outer index: only the thread running index i writes inner[i], so the nested
    // loops share no data.
    std::vector<VisitCounter> inner(256, VisitCounter(1000));
    auto outer = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            pool.ParallelFor(1000, inner[size_t(i)]);
        }
    };
    pool.ParallelFor(256, outer);
    for (const VisitCounter& counter : inner) {
        EXPECT_TRUE(counter.EachOnce());
    }
}

// A chunk of step s starts only after every chunk of step s - 1 finished:
// each chunk finds the values of the whole step before written, whoever
// wrote them, and every chunk of every step runs once, whether the members
// claim in ticket order or their own chunks first.
TEST(ThreadPool, TeamStepsFollowEachOtherWholly) {
    for (bool ownChunksFirst : {false, true}) {
        for (int32_t participants : {1, 2, 4}) {
            SCOPED_TRACE(::testing::Message()
                         << participants << " participants, own chunks first " << ownChunksFirst);
            ThreadPool pool(participants);
            constexpr int32_t kSteps = 60;
            constexpr int32_t kChunks = 7;
            StepSequence sequence(kSteps, kChunks);
            // Chunks of one step write while others read: atomics, relaxed,
            // so only the sequence orders them.
            std::vector<std::atomic<int32_t>> values(kChunks);
            for (std::atomic<int32_t>& value : values) {
                value.store(-1, std::memory_order_relaxed);
            }
            // One slot per chunk of each step, 60 * 7 = 420 in all, found at step * kChunks +
            // chunk.
            std::vector<std::atomic<int32_t>> runs(kSteps * kChunks);
            std::atomic<int32_t> early{0};
            auto member = [&](int32_t index, int32_t members) {
                int32_t step = 0;
                int32_t chunk = 0;
                while (ownChunksFirst ? sequence.Claim(step, chunk, index, members)
                                      : sequence.Claim(step, chunk)) {
                    for (const std::atomic<int32_t>& value : values) {
                        // A value may already be from this step, but never older than the one
                        // before. At step 5, 4 and 5 are fine and 3 counts as early; at step 0 the
                        // initial -1 passes.
                        early += value.load(std::memory_order_relaxed) < step - 1 ? 1 : 0;
                    }
                    values[size_t(chunk)].store(step, std::memory_order_relaxed);
                    ++runs[size_t(step * kChunks + chunk)];
                    // Finish must follow the store: once all 7 chunks of a step have finished, the
                    // next step may start and read the values.
                    sequence.Finish();
                }
            };
            pool.RunTeam(member);
            EXPECT_EQ(early.load(), 0);
            int32_t notOnce = 0;
            for (const std::atomic<int32_t>& count : runs) {
                notOnce += count.load() != 1 ? 1 : 0;
            }
            EXPECT_EQ(notOnce, 0);
        }
    }
}

// A limit of 2 on a pool of 4 must yield exactly two calls, each told there are 2 members. Inside
// a running job the team is a single member, even though 64 items make just one chunk.
TEST(ThreadPool, TeamsShrinkToTheirLimitAndToOneInsideAJob) {
    ThreadPool pool(4);
    std::atomic<int32_t> calls{0};
    auto limited = [&](int32_t, int32_t members) {
        EXPECT_EQ(members, 2);
        ++calls;
    };
    pool.RunTeam(limited, 2);
    EXPECT_EQ(calls.load(), 2);
    std::atomic<int32_t> nestedMembers{0};
    auto outer = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            auto inner = [&](int32_t, int32_t members) { nestedMembers.store(members); };
            pool.RunTeam(inner);
        }
    };
    pool.ParallelFor(64, outer);
    EXPECT_EQ(nestedMembers.load(), 1);
}

TEST(ThreadPool, TeardownJoinsSleepingWorkers) {
    for (int repeat = 0; repeat < 20; ++repeat) {
        ThreadPool pool(6);
        // Odd rounds destroy a pool that was never given work, even rounds one whose workers have
        // just finished a job.
        if (repeat % 2 == 0) {
            VisitCounter counter(10000);
            pool.ParallelFor(10000, counter);
            ASSERT_TRUE(counter.EachOnce());
        }
    }  // Destruction must return: every worker woken and joined.
}

#if defined(__linux__)
int CurrentNice() {
    // On Linux the nice value belongs to a thread, so the thread id is passed where a process id
    // would go.
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

TEST(ThreadPool, WorkersRunBelowNormalPriority) {
    ThreadPool pool(3);
    const std::thread::id caller = std::this_thread::get_id();
    const int callerNice = CurrentNice();
    std::mutex mutex;
    std::map<std::thread::id, int> niceByThread;
    std::atomic<int> threadsInside{0};
    auto body = [&](int32_t, int32_t) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The insertion succeeds only on a thread's first chunk, so each thread reads its own
            // nice value into the map once and waits below at most once.
            first = niceByThread.emplace(std::this_thread::get_id(), CurrentNice()).second;
        }
        if (first) {
            // Hold each thread's first chunk until a second thread arrives, so a
            // worker is certain to take part.
            ++threadsInside;
            // The deadline turns a pool whose workers never arrive into a failed check instead of
            // a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (threadsInside.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
    };
    pool.ParallelFor(8192, body);
    int workersSeen = 0;
    for (const auto& [thread, nice] : niceByThread) {
        if (thread != caller) {
            ++workersSeen;
            // A higher nice value means a lower priority.
            EXPECT_GT(nice, callerNice);
        }
    }
    EXPECT_GE(workersSeen, 1);
}
#endif

// Below 2048 items, or on one hardware thread, there is a single range. Otherwise the range length
// is n / threads rounded up and the last range takes what is left: 2049 / 8 gives 257, and 2049 -
// 7 * 257 = 250 remain. With 16 hardware threads, 2048 items still make only 8 ranges.
TEST(SpawnParallelFor, RangesFollowTheThreadCount) {
    struct Case {
        uint64_t n;
        unsigned hardware;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
    };
    const Case cases[] = {
        {2047, 16, {{0, 2047}}},
        {5000, 1, {{0, 5000}}},
        {2048,
         16,
         {{0, 256},
          {256, 512},
          {512, 768},
          {768, 1024},
          {1024, 1280},
          {1280, 1536},
          {1536, 1792},
          {1792, 2048}}},
        {2049,
         8,
         {{0, 257},
          {257, 514},
          {514, 771},
          {771, 1028},
          {1028, 1285},
          {1285, 1542},
          {1542, 1799},
          {1799, 2049}}},
        {3000, 2, {{0, 1500}, {1500, 3000}}},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        std::thread::id lastRangeThread;
        auto body = [&](uint64_t begin, uint64_t end) {
            std::lock_guard<std::mutex> lock(mutex);
            ranges.emplace_back(begin, end);
            // Only the last range ends at n, so this identifies the thread that ran it.
            if (end == c.n) {
                lastRangeThread = std::this_thread::get_id();
            }
        };
        SpawnParallelFor(c.n, body, c.hardware);
        // Threads record their ranges in whatever order they reach the lock.
        std::sort(ranges.begin(), ranges.end());
        EXPECT_EQ(ranges, c.ranges) << "n = " << c.n << ", h = " << c.hardware;
        EXPECT_EQ(lastRangeThread, std::this_thread::get_id()) << "the caller takes the last range";
    }
}

TEST(SpawnParallelFor, EveryIndexIsVisitedExactlyOnce) {
    for (uint64_t n : {0ull, 63ull, 2047ull, 2048ull, 2049ull, 1000000ull}) {
        VisitCounter counter{size_t(n)};
        SpawnParallelFor(n, counter, 8);
        EXPECT_TRUE(counter.EachOnce()) << "n = " << n;
    }
}

TEST(SpawnParallelFor, ExceptionInAnyRangeReachesTheCallerAfterAllThreadsJoin) {
    // Ranges are 10000 / 8 = 1250 long, so these indices hit the first range, the fourth (3750 to
    // 5000) and the last, which runs on the caller itself.
    for (uint64_t failingIndex : {0ull, 4000ull, 9999ull}) {
        std::atomic<uint64_t> finishedRanges{0};
        auto body = [&](uint64_t begin, uint64_t end) {
            if (failingIndex >= begin && failingIndex < end) {
                throw std::runtime_error("range failed");
            }
            ++finishedRanges;
        };
        EXPECT_THROW(SpawnParallelFor(10000, body, 8), std::runtime_error);
        // The failing range throws before it is counted, which leaves 7. Finding all 7 right after
        // the throw shows that the threads were joined before the exception was passed on.
        EXPECT_EQ(finishedRanges.load(), 7u) << "the other ranges ran to completion";
    }
}

}  // namespace
}  // namespace df
