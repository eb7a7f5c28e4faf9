/*
 * Tests the emulated CUDA runtime: kernels launched over blocks and threads, memory, streams,
 * events and injected failures. Results are computed again on the host and compared with what is
 * downloaded from the device. The kernel tests run twice, with blocks in series and in parallel,
 * while the runtime tests look at error codes and live counts. A scoped device must exist before
 * any device memory is asked for and must outlive the arrays, so it is declared first or held by
 * the fixture. Reading the last error also clears it, and several tests do so at the end to leave
 * none behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/cuda/EmulatedDevice.h"
#include "tests/platform_cuda/TestKernels.h"

namespace df::testing {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;

// Device memory holding a copy of a host vector, freed at scope end.
template <class T>
class DeviceArray {
public:
    // A failed allocation is reported as a test failure but doesn't stop the constructor. The
    // memory starts with the emulation's fill pattern, not with zeros.
    explicit DeviceArray(size_t count) : count_(count) {
        EXPECT_EQ(cudaMalloc(&data_, sizeof(T) * count), cudaSuccess);
    }
    // Allocates through the other constructor first, then copies, so the array ends up with
    // exactly as many elements as the host vector.
    explicit DeviceArray(const std::vector<T>& host) : DeviceArray(host.size()) {
        EXPECT_EQ(cudaMemcpy(data_, host.data(), sizeof(T) * count_, cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    // Runs before the device goes away, because locals are destroyed in reverse order and before
    // the fixture's members.
    ~DeviceArray() { cudaFree(data_); }
    // A copy would share the pointer and free it twice.
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    T* get() const { return data_; }
    // Returns a host copy of the whole array, so later device work doesn't change what a test has
    // already downloaded.
    std::vector<T> Download() const {
        std::vector<T> host(count_);
        EXPECT_EQ(cudaMemcpy(host.data(), data_, sizeof(T) * count_, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return host;
    }

private:
    size_t count_;
    T* data_ = nullptr;
};

// Each block-execution mode the emulation offers.
class EmulatedDevice : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the mode: false runs blocks in series, true in parallel. The device
    // member is constructed before this is called.
    void SetUp() override { cuda_emulation::SetParallelBlocks(GetParam()); }
    ScopedDevice device_;
};

TEST(EmulatedDeviceSwitch, IsOffUntilTurnedOn) {
    ASSERT_EQ(cuda_emulation::DeviceCount(), 0);
    // A value that is neither the old nor the expected count, so the check for 0 proves that the
    // call wrote it.
    int count = 7;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    EXPECT_EQ(count, 0);
    void* memory = nullptr;
    EXPECT_EQ(cudaMalloc(&memory, 64), cudaErrorNoDevice);
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
    // The previous line returned the error and reset it, so a second read finds success.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    {
        // The two devices exist for this scope only; the count is back to 0 right after it.
        ScopedDevice device(2);
        EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        EXPECT_EQ(count, 2);
    }
    EXPECT_EQ(cuda_emulation::DeviceCount(), 0);
}

TEST(EmulatedDeviceSwitch, CommandLineFlagTurnsTheDeviceOnAndIsRemoved) {
    char program[] = "ondrix";
    char flag[] = "--emulated-cuda-devices=3";
    char other[] = "--scene=a.max";
    // Ends in a null pointer like the arguments of main, and that terminator has to move along
    // when the flag is taken out.
    char* argv[] = {program, flag, other, nullptr};
    int argc = 3;
    EXPECT_TRUE(cuda_emulation::ConsumeDeviceFlag(argc, argv));
    EXPECT_EQ(cuda_emulation::DeviceCount(), 3);
    // Removing the flag shifts the rest down: three arguments become two, with the scene in place
    // 1 and the null in place 2.
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "--scene=a.max");
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_FALSE(cuda_emulation::ConsumeDeviceFlag(argc, argv));
    // The flag set the count directly, with no scope to undo it, so the device is switched off by
    // hand.
    cuda_emulation::SetDeviceCount(0);
}

TEST_P(EmulatedDevice, EveryThreadOfAThreeDimensionalLaunchRunsOnceWithItsIndices) {
    const dim3 grid(3, 2, 2);
    const dim3 block(8, 4, 2);
    // 3 * 2 * 2 = 12 blocks of 8 * 4 * 2 = 64 threads give 768 slots.
    const size_t slots = 12 * 64;
    DeviceArray<int> out(std::vector<int>(slots, 0));
    ASSERT_EQ(LaunchWriteIndices(grid, block, out.get()), cudaSuccess);
    const std::vector<int> written = out.Download();
    for (size_t i = 0; i < slots; ++i) {
        // Each slot holds its own index plus one, so a slot still at its initial 0 was never
        // written.
        ASSERT_EQ(written[i], int(i) + 1) << "slot " << i;
    }
}

TEST_P(EmulatedDevice, BarrierKernelCountsAndScattersEachBlockInOrder) {
    // 1357 values fill five blocks of 256 and leave 77 for a sixth, so a partly filled block is
    // covered too.
    const int count = 256 * 5 + 77;
    const int blocks = 6;
    std::vector<int> values(count);
    for (int i = 0; i < count; ++i) {
        // A fixed scramble of 0 to 999 that is the same in every run: i = 1 gives 919, i = 2 gives
        // 838.
        values[size_t(i)] = (i * 7919) % 1000;
    }
    DeviceArray<int> deviceValues(values);
    // The inputs are never negative, so -1 marks a place that the kernel left alone.
    DeviceArray<int> out(std::vector<int>(size_t(blocks) * 256, -1));
    DeviceArray<int> blockCounts{size_t(blocks)};
    ASSERT_EQ(
        LaunchCountAndScatter(deviceValues.get(), count, 600, out.get(), blockCounts.get(), blocks),
        cudaSuccess);
    const std::vector<int> scattered = out.Download();
    const std::vector<int> counts = blockCounts.Download();
    for (int b = 0; b < blocks; ++b) {
        std::vector<int> expected;
        // The last block stops at the count: it covers 1280 to 1356, not a full 256.
        for (int i = b * 256; i < std::min(count, (b + 1) * 256); ++i) {
            if (values[size_t(i)] > 600) {
                expected.push_back(values[size_t(i)]);
            }
        }
        ASSERT_EQ(counts[size_t(b)], int(expected.size())) << "block " << b;
        const auto first = scattered.begin() + b * 256;
        // Compares position by position, so the kept values must stand in input order within their
        // block, not just be the right set.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first)) << "block " << b;
        // The place after the last kept value must be untouched. This relies on each block keeping
        // fewer than 256 values, or it would look into the next block.
        EXPECT_EQ(*(first + ptrdiff_t(expected.size())), -1) << "block " << b;
    }
}

TEST_P(EmulatedDevice, TreeReductionAndBarrierCountMatchTheHost) {
    const int count = 256 * 3 + 5;
    const int blocks = 4;
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i) {
        // Whole numbers from -6 to 6 add up exactly in a float whatever the order, so a tree sum
        // can be compared with the host's running sum for equality. Fractions would need a
        // tolerance.
        values[size_t(i)] = float((i % 13) - 6);
    }
    DeviceArray<float> deviceValues(values);
    DeviceArray<float> sums{size_t(blocks)};
    DeviceArray<int> positives{size_t(blocks)};
    ASSERT_EQ(LaunchBlockSums(deviceValues.get(), count, sums.get(), positives.get(), blocks),
              cudaSuccess);
    const std::vector<float> gotSums = sums.Download();
    const std::vector<int> gotPositives = positives.Download();
    for (int b = 0; b < blocks; ++b) {
        float sum = 0.0f;
        int positive = 0;
        for (int i = b * 256; i < std::min(count, (b + 1) * 256); ++i) {
            sum += values[size_t(i)];
            positive += values[size_t(i)] > 0.0f ? 1 : 0;
        }
        EXPECT_EQ(gotSums[size_t(b)], sum) << "block " << b;
        EXPECT_EQ(gotPositives[size_t(b)], positive) << "block " << b;
    }
}

TEST_P(EmulatedDevice, AtomicsGiveExactTotalsUnderParallelBlocks) {
    const int count = 256 * 40;
    const int slotCount = 17;
    AtomicTotals initial{};
    // Minimums start at the largest value and the maximum below the smallest index, so that the
    // first thread's value can replace them. The sums start at zero from the braces above.
    initial.unsignedMin = 0xFFFFFFFFu;
    initial.wideMin = ~0ull;
    initial.intMax = -1;
    std::vector<AtomicTotals> host{initial};
    DeviceArray<AtomicTotals> totals(host);
    // Twice as many entries as slots; the exchange check below looks at the first 17 only.
    std::vector<int> slots(size_t(slotCount) * 2, -1);
    DeviceArray<int> exchangeSlots(slots);
    DeviceArray<int> exchanged{size_t(count)};
    ASSERT_EQ(LaunchAtomics(count, totals.get(), exchangeSlots.get(), slotCount, exchanged.get()),
              cudaSuccess);
    const AtomicTotals got = totals.Download()[0];
    // 0 + 1 + ... + 10239 = 52423680. The product before halving, 104847360, still fits an int.
    EXPECT_EQ(got.intSum, count * (count - 1) / 2);
    EXPECT_EQ(got.unsignedSum, unsigned(count));
    // The cast comes first so that everything is computed in 64 bits; the shift applies last, to
    // the finished sum, and takes it far past 32 bits.
    EXPECT_EQ(got.wideSum, (unsigned long long)(count) * (count - 1) / 2 << 20);
    // 10240 halves make 5120, and every partial sum is exact in a float, so the order of the
    // additions can't show.
    EXPECT_EQ(got.floatSum, 0.5f * float(count));
    EXPECT_EQ(got.unsignedMin, 3u);
    EXPECT_EQ(got.wideMin, 0ull);  // i = 0 gives key 0 and index 0
    EXPECT_EQ(got.intMax, count - 1);
    // However many threads compete, a slot can be won once, so there are as many winners as slots.
    EXPECT_EQ(got.casWinners, slotCount);
    // Exchange passes values along: what came out plus what stayed equals
    // what went in plus the initial -1 of every slot.
    std::vector<int> outs = exchanged.Download();
    const std::vector<int> finalSlots = exchangeSlots.Download();
    outs.insert(outs.end(), finalSlots.begin(), finalSlots.begin() + slotCount);
    std::vector<int> ins(static_cast<size_t>(count));
    std::iota(ins.begin(), ins.end(), 0);
    ins.insert(ins.end(), size_t(slotCount), -1);
    // Which thread received which value depends on the order of execution. Sorting both sides
    // compares them as collections, so a lost or doubled value still shows.
    std::sort(outs.begin(), outs.end());
    std::sort(ins.begin(), ins.end());
    EXPECT_EQ(outs, ins);
}

TEST_P(EmulatedDevice, DynamicSharedMemoryIsSharedByTheBlock) {
    std::vector<float> values(100);
    std::iota(values.begin(), values.end(), 0.0f);
    DeviceArray<float> data(values);
    ASSERT_EQ(LaunchReverseInShared(data.get(), 100), cudaSuccess);
    // Built from the host vector, which the launch doesn't touch: the device array should now run
    // from 99 down to 0.
    std::vector<float> reversed(values.rbegin(), values.rend());
    EXPECT_EQ(data.Download(), reversed);
}

INSTANTIATE_TEST_SUITE_P(BlockOrder, EmulatedDevice, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives each mode a readable test name in place of an index.
                             return info.param ? std::string("ParallelBlocks")
                                               : std::string("SerialBlocks");
                         });

TEST(EmulatedRuntime, ConstantSymbolsReceiveStreamOrderedUploads) {
    ScopedDevice device;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    std::vector<float> table(33);
    std::iota(table.begin(), table.end(), 1.0f);
    // Uploaded on a stream, while the patch and the launch below name none; the launch must still
    // see both uploads.
    ASSERT_EQ(UploadConstants(table.data(), 33, stream), cudaSuccess);
    const float patch[2] = {-1.0f, -2.0f};
    // Offset 31 plus 2 values ends exactly at 33, the size of the table, so this is the last place
    // where the patch fits.
    ASSERT_EQ(UploadConstantsAt(patch, 2, 31), cudaSuccess);
    // 32 + 2 = 34 is one too many. The whole upload must be refused: a partial one would leave -1
    // in the last element, where -2 is expected below.
    EXPECT_EQ(UploadConstantsAt(patch, 2, 32), cudaErrorInvalidValue) << "past the symbol's end";
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    DeviceArray<float> out(33);
    ASSERT_EQ(LaunchReadConstants(out.get(), 33), cudaSuccess);
    table[31] = -1.0f;
    table[32] = -2.0f;
    EXPECT_EQ(out.Download(), table);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(EmulatedRuntime, NthCallFailsOnceAndChangesNothing) {
    ScopedDevice device;
    // The count starts here, so the first allocation succeeds, the second fails and the third
    // succeeds again.
    cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 2);
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    EXPECT_EQ(cudaMalloc(&first, 16), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&second, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&third, 16), cudaSuccess);
    // The failed call is counted as a call but holds no memory: three calls, yet 16 + 16 = 32 live
    // bytes.
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kMalloc), 3);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 32u);

    // Here the error is named, so the next copy fails with it and the same copy then succeeds when
    // repeated.
    cuda_emulation::FailNthCall(RuntimeCall::kMemcpy, 1, 1, cudaErrorLaunchFailure);
    const char text[16] = "kept as it was";
    EXPECT_EQ(cudaMemcpy(first, text, 16, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(first, text, 16, cudaMemcpyHostToDevice), cudaSuccess);

    EXPECT_EQ(cudaFree(first), cudaSuccess);
    EXPECT_EQ(cudaFree(third), cudaSuccess);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
}

TEST(EmulatedRuntime, InjectedLaunchFailureRunsNothing) {
    ScopedDevice device;
    DeviceArray<int> out(std::vector<int>(64, 0));
    cuda_emulation::FailNthCall(RuntimeCall::kLaunch, 1);
    // One block of 64 threads is a valid shape, so the error can only come from the injected
    // failure.
    EXPECT_EQ(LaunchWriteIndices(dim3(1), dim3(64), out.get()), cudaErrorLaunchFailure);
    // The download is a copy and not a launch, so it isn't affected, and the zeros show that no
    // thread ran.
    EXPECT_EQ(out.Download(), std::vector<int>(64, 0));
}

TEST(EmulatedRuntime, InvalidLaunchConfigurationsAreRejected) {
    ScopedDevice device;
    // As large as the biggest launch tried below, so even a run that should have been refused
    // would stay in bounds and be seen as a changed value.
    DeviceArray<int> out(std::vector<int>(2048, 0));
    // Three ways to be invalid: a grid without blocks, 2048 threads where a block may have 1024,
    // and a depth of 65 where 64 is the limit.
    EXPECT_EQ(LaunchWriteIndices(dim3(0), dim3(64), out.get()), cudaErrorInvalidConfiguration);
    EXPECT_EQ(LaunchWriteIndices(dim3(1), dim3(2048), out.get()), cudaErrorInvalidConfiguration);
    EXPECT_EQ(LaunchWriteIndices(dim3(1), dim3(1, 1, 65), out.get()),
              cudaErrorInvalidConfiguration);
    EXPECT_EQ(out.Download(), std::vector<int>(2048, 0));
}

TEST(EmulatedRuntime, NewMemoryHoldsTheNanPatternAndLiveBytesReturnToZero) {
    ScopedDevice device;
    float* floats = nullptr;
    uint8_t* bytes = nullptr;
    ASSERT_EQ(cudaMalloc(&floats, sizeof(float) * 10), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&bytes, 7), cudaSuccess);
    void* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 100), cudaSuccess);
    // 40 + 7 bytes, counted as requested without rounding up. Pinned memory has a count of its
    // own.
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 47u);
    EXPECT_EQ(cuda_emulation::LivePinnedBytes(), 100u);
    std::vector<float> host(10);
    ASSERT_EQ(cudaMemcpy(host.data(), floats, sizeof(float) * 10, cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (float value : host) {
        // A NaN differs even from itself, so it has to be tested with isnan and not by comparison.
        EXPECT_TRUE(std::isnan(value));
    }
    uint8_t hostBytes[7];
    ASSERT_EQ(cudaMemcpy(hostBytes, bytes, 7, cudaMemcpyDeviceToHost), cudaSuccess);
    // The last of 7 bytes: the fill has to reach the end even when the size isn't a multiple of a
    // word.
    EXPECT_EQ(hostBytes[6], 0xA5);
    unsigned int pinnedWord = 0;
    std::memcpy(&pinnedWord, pinned, sizeof pinnedWord);
    EXPECT_EQ(pinnedWord, cuda_emulation::kNanFillWord) << "pinned memory is filled too";
    EXPECT_EQ(cudaMemset(floats, 0, sizeof(float) * 10), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(host.data(), floats, sizeof(float) * 10, cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(host, std::vector<float>(10, 0.0f));
    // The refused call must leave the block allocated, since the matching free on the next line is
    // expected to succeed.
    EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue) << "pinned memory is not device memory";
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFree(floats), cudaSuccess);
    EXPECT_EQ(cudaFree(bytes), cudaSuccess);
    // Freeing null does nothing and counts as success, which lets owners free without a check.
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    EXPECT_EQ(cuda_emulation::LivePinnedBytes(), 0u);
}

TEST(EmulatedRuntime, CopiesMustStayInsideAllocationsAndMatchTheirDirection) {
    ScopedDevice device;
    DeviceArray<float> a(8);
    DeviceArray<float> b(8);
    // One element longer than the device arrays, so in the first copy it is the device side that
    // is too short.
    float host[9] = {};
    EXPECT_EQ(cudaMemcpy(host, a.get(), sizeof(float) * 9, cudaMemcpyDeviceToHost),
              cudaErrorInvalidValue);
    // Both pointers are device memory, so the stated direction is wrong for the source; in the
    // next copy it is wrong for the destination.
    EXPECT_EQ(cudaMemcpy(a.get(), b.get(), sizeof(float) * 8, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(host, a.get(), sizeof(float) * 8, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(a.get(), b.get(), sizeof(float) * 8, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    // Starting at element 4, five elements would end at 9 of 8. Four end exactly at the limit and
    // are accepted.
    EXPECT_EQ(cudaMemsetAsync(a.get() + 4, 0, sizeof(float) * 5), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemsetAsync(a.get() + 4, 0, sizeof(float) * 4), cudaSuccess);
}

TEST(EmulatedRuntime, EventsTimeWorkAndRefuseWhatTheyCannotTime) {
    ScopedDevice device;
    cudaEvent_t start = nullptr;
    cudaEvent_t end = nullptr;
    cudaEvent_t untimed = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    float ms = -1.0f;
    // An event has no time until it is recorded, so the query fails although both handles are
    // valid.
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaErrorInvalidResourceHandle)
        << "never recorded";
    ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(end), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed), cudaSuccess);
    // The time is read only once the end event has completed.
    ASSERT_EQ(cudaEventSynchronize(end), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
    // Nothing was launched between the two events, so zero is a valid result.
    EXPECT_GE(ms, 0.0f);
    // Recorded like the others, but created without timing, so it can't take part in a
    // measurement.
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, untimed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cuda_emulation::LiveEvents(), 3);
    for (cudaEvent_t event : {start, end, untimed}) {
        EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    }
    EXPECT_EQ(cudaEventDestroy(start), cudaErrorInvalidResourceHandle) << "destroyed twice";
    EXPECT_EQ(cuda_emulation::LiveEvents(), 0);
    cudaGetLastError();
}

TEST(EmulatedRuntime, DestroyedStreamsCannotBeUsed) {
    ScopedDevice device;
    // The comparison is relative, so streams that already exist don't matter.
    const int streamsBefore = cuda_emulation::LiveStreams();
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    EXPECT_EQ(cuda_emulation::LiveStreams(), streamsBefore + 1);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cuda_emulation::LiveStreams(), streamsBefore);
    // The old handle is recognised as no longer valid and gives an error code.
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
}

TEST(EmulatedRuntime, MemoryLimitMakesAllocationsFail) {
    ScopedDevice device;
    // Each request of 600 fits on its own, but together they would need 1200 of 1000 bytes.
    cuda_emulation::SetDeviceMemoryLimit(1000);
    void* fits = nullptr;
    void* tooMuch = nullptr;
    EXPECT_EQ(cudaMalloc(&fits, 600), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&tooMuch, 600), cudaErrorMemoryAllocation);
    size_t freeBytes = 0;
    size_t totalBytes = 0;
    EXPECT_EQ(cudaMemGetInfo(&freeBytes, &totalBytes), cudaSuccess);
    // 1000 - 600 = 400: the failed request took nothing.
    EXPECT_EQ(freeBytes, 400u);
    EXPECT_EQ(cudaFree(fits), cudaSuccess);
    cudaGetLastError();
}

TEST(EmulatedDeviceDeathTest, BarrierOutsideAnyLaunchFailsLoudly) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process, which has to die with this text in its error output;
    // the test process itself goes on.
    EXPECT_DEATH(CallBarrierFromHost(), "outside any kernel launch");
}

TEST(EmulatedDeviceDeathTest, BarrierThatThreadZeroSkipsFailsLoudly) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The device and the array are made inside the statement, so they belong to the child process
    // that is meant to die.
    EXPECT_DEATH(
        {
            ScopedDevice device;
            DeviceArray<int> out(64);
            LaunchBarrierSkippedByThreadZero(out.get());
        },
        "thread 0 never reached");
}

}  // namespace
}  // namespace df::testing
