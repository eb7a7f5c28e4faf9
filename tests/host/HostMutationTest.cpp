// A mutation run over the sample scene files: a few hundred mutants made
// with a fixed seed (bytes flipped or replaced, files cut short, values
// swapped for values of other kinds, huge numbers, deep nesting, keys
// dropped or renamed, entries duplicated) each run through the host program
// with a time limit. Any mutant may be refused; none may crash the host,
// draw a sanitizer report or hang it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/host/HostProgram.h"

namespace {

using Json = nlohmann::json;

// Mutate picks its kind by index modulo 8, so 128 gives each sample 16 mutants of every kind. A
// count that is not a multiple of 8 would favor the first kinds.
constexpr int kMutantsPerSample = 128;
constexpr int kSecondsPerRun = 30;

// Yields an empty string when the file cannot be opened, which the test turns into a failure
// before it mutates anything.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mutants from one seed; only the raw 64-bit draws of the engine are used,
// so the mutants are the same with every standard library.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    // The index alone chooses the kind, but the place and value come from the shared engine, whose
    // state moves on with every call. Mutant 20 therefore comes out the same only after mutants 0
    // to 19 were made in order. `kind` is set for the failure message.
    std::string Mutate(const std::string& text, int index, std::string& kind) {
        switch (index % 8) {
            case 0:
                kind = "flip a bit";
                return FlipBit(text);
            case 1:
                kind = "replace a byte with syntax";
                return ReplaceByte(text);
            case 2:
                kind = "cut short";
                // The length kept runs from 0 to size - 1, so the result is always shorter than
                // the text and can be empty.
                return text.substr(0, Below(text.size()));
            case 3:
                kind = "swap a value's kind";
                return SwapValue(text);
            case 4:
                kind = "huge number";
                return HugeNumber(text);
            case 5:
                kind = "deep nesting";
                return DeepNesting(text);
            case 6:
                kind = "drop or rename a key";
                return DropOrRenameKey(text);
            default:
                kind = "duplicate or reverse a list";
                return DuplicateOrReverse(text);
        }
    }

private:
    // A number from 0 to n - 1. For n of 0 it returns 0 without a draw, so a caller that indexes
    // with the result must hold a list that is not empty.
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }

    std::string FlipBit(std::string text) {
        // Since C++17 the right side of an assignment is evaluated first: the bit is drawn before
        // the position. Splitting the line the other way round would change every later mutant.
        text[Below(text.size())] ^= static_cast<char>(1 << Below(8));
        return text;
    }

    std::string ReplaceByte(std::string text) {
        static const char kSyntax[] = "{}[]:,\"-0e.\\ ";
        // The - 1 leaves out the terminating NUL. The byte drawn may equal the one it replaces,
        // and then the mutant is the sample itself.
        text[Below(text.size())] = kSyntax[Below(sizeof kSyntax - 1)];
        return text;
    }

    // Every value of a document, found without recursion.
    static std::vector<Json*> Values(Json& root) {
        // The root is popped first and so stands at index 0; callers that draw from 1 + Below(size
        // - 1) replace a value inside the document, never the whole of it. The pointers lead into
        // `root` and hold only until its structure changes.
        std::vector<Json*> values, pending{&root};
        while (!pending.empty()) {
            Json* j = pending.back();
            pending.pop_back();
            values.push_back(j);
            if (j->is_structured())
                for (Json& child : *j)
                    pending.push_back(&child);
        }
        return values;
    }

    std::string SwapValue(const std::string& text) {
        // Each entry is valid JSON, so these mutants get past the parser and test what reads the
        // values.
        static const char* kOthers[] = {
            "null",     "true",       "false",         "0",           "-1",
            "0.5",      "\"text\"",   "\"\"",          "[]",          "{}",
            "[1,2,3]",  "[[1,0,0]]",  "{\"keys\":[]}", "1e38",        "-1e38",
            "15000000", "2000000000", "2147483647",    "-2147483648", "{\"nodeId\": 99}"};
        Json root = Json::parse(text);
        std::vector<Json*> values = Values(root);
        *values[1 + Below(values.size() - 1)] = Json::parse(kOthers[Below(std::size(kOthers))]);
        return root.dump(1);
    }

    // Works on the text, not on a parsed document, because a number such as 1e309 does not fit a
    // double and must reach the host exactly as spelled here.
    std::string HugeNumber(std::string text) {
        static const char* kHuge[] = {"1e39",
                                      "-1e39",
                                      "1e19",
                                      "1e309",
                                      "-1e309",
                                      "2147483648",
                                      "15000000",
                                      "2000000000",
                                      "-9223372036854775809",
                                      "18446744073709551616",
                                      "4.9e-324",
                                      "1E400",
                                      "-0"};
        // Collects each digit that does not follow a letter or digit. In "0.5" both the 0 and the
        // 5 count, so the result may be a whole new number or "0.1e39"; a leading minus stays in
        // front of what is put in.
        std::vector<std::size_t> numbers;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] >= '0' && text[i] <= '9' && (i == 0 || !std::isalnum(text[i - 1])))
                numbers.push_back(i);
        if (numbers.empty())
            return text;
        std::size_t begin = numbers[Below(numbers.size())], end = begin;
        while (end < text.size() &&
               std::string("0123456789.eE+-").find(text[end]) != std::string::npos)
            ++end;
        return text.replace(begin, end - begin, kHuge[Below(std::size(kHuge))]);
    }

    std::string DeepNesting(const std::string& text) {
        static const int kDepths[] = {90, 150, 5000, 200000};
        const int depth = kDepths[Below(std::size(kDepths))];
        Json root = Json::parse(text);
        std::vector<Json*> values = Values(root);
        *values[1 + Below(values.size() - 1)] = "@nested@";
        // The brackets are spliced into the dumped text, so no value 200000 levels deep is ever
        // built here. The 10 is the length of the placeholder with its two quotes.
        std::string out = root.dump(1);
        std::string nested = std::string(depth, '[') + "1" + std::string(depth, ']');
        return out.replace(out.find("\"@nested@\""), 10, nested);
    }

    std::string DropOrRenameKey(const std::string& text) {
        Json root = Json::parse(text);
        std::vector<Json*> objects;
        for (Json* j : Values(root))
            if (j->is_object() && !j->empty())
                objects.push_back(j);
        Json& object = *objects[Below(objects.size())];
        auto it = object.begin();
        std::advance(it, Below(object.size()));
        // Key and value are copied before the erase, which invalidates the iterator.
        const std::string key = it.key();
        Json value = *it;
        object.erase(key);
        // Half the time the value comes back under a longer name, "nodes" as "nodesx"; otherwise
        // it is gone.
        if (Below(2) == 0)
            object[key + "x"] = value;
        return root.dump(1);
    }

    std::string DuplicateOrReverse(const std::string& text) {
        Json root = Json::parse(text);
        std::vector<Json*> lists;
        for (Json* j : Values(root))
            if (j->is_array() && !j->empty())
                lists.push_back(j);
        Json& list = *lists[Below(lists.size())];
        // The element is copied before the list grows. Reversing a list of one changes nothing, so
        // such a mutant may well run.
        if (Below(2) == 0)
            list.push_back(Json(list[Below(list.size())]));
        else
            std::reverse(list.begin(), list.end());
        return root.dump(1);
    }

    std::mt19937_64 random_;
};

class SampleMutants : public testing::TestWithParam<const char*> {};

TEST_P(SampleMutants, NeverCrashSanitizeOrHang) {
    const std::string sample = GetParam();
    const std::string text =
        ReadText(std::filesystem::path(ONDRIX_SAMPLES_DIR) / (sample + ".json"));
    ASSERT_FALSE(text.empty());
    hosttest::HostScratch scratch("mutants_" + sample);
    const std::string environment = "TMPDIR='" + scratch.Folder().string() + "'";

    // The sample itself runs clean.
    hosttest::HostRun original = scratch.Run(scratch.Write("scene.json", text), environment);
    // Without a sample that succeeds, a refused mutant would say nothing about its mutation.
    ASSERT_EQ(original.status, 0) << original.output;

    // The name's length sets the seeds apart: 11 for "two_sources", 14 for "linked_sources".
    // Samples with names of equal length would share one.
    Mutator mutator(0x0d11c0ffeeULL + sample.size());
    int refused = 0;
    for (int i = 0; i < kMutantsPerSample; ++i) {
        std::string kind;
        const std::string mutant = mutator.Mutate(text, i, kind);
        const std::string path = scratch.Write("mutant.json", mutant);
        hosttest::HostRun run = scratch.Run(path, environment, kSecondsPerRun);
        refused += run.status != 0;
        // The output is searched as well because a sanitizer can report an error and let the
        // program go on to an ordinary exit status.
        const bool sanitizer = run.output.find("Sanitizer") != std::string::npos ||
                               run.output.find("runtime error") != std::string::npos;
        // 0, 1 and 2 are accepted as the host's own endings; anything else fails, the time limit's
        // 124 included.
        const bool crashed = run.status != 0 && run.status != 1 && run.status != 2;
        if (sanitizer || crashed) {
            // Kept beside the build for whoever looks into it.
            const std::string kept = "host_mutant_" + sample + "_" + std::to_string(i) + ".json";
            // The next round overwrites mutant.json, so a failing one is saved under its own name.
            std::ofstream(kept, std::ios::binary) << mutant;
            ADD_FAILURE() << "mutant " << i << " (" << kind << "), kept as " << kept << ": status "
                          << run.status << (run.status == 124 ? " (hang)" : "") << "\n"
                          << run.output.substr(0, 4000);
        }
    }
    // The mutants reach the checks: most are refused, not all.
    EXPECT_GT(refused, kMutantsPerSample / 4);
    // With the check above, 33 to 127 refusals out of 128 pass.
    EXPECT_LT(refused, kMutantsPerSample);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleMutants, testing::Values("two_sources", "linked_sources"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
