#include "solver/TuningFileLines.h"

#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include "solver/FileOperations.h"

namespace df {

namespace {

// A developer's file of a few dozen lines; anything larger is no tuning file.
constexpr uint64_t kLargestTuningFile = uint64_t(1) << 20;

std::string Trim(const std::string& text, const char* leading, const char* trailing) {
    const size_t first = text.find_first_not_of(leading);
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(trailing);
    if (last == std::string::npos || last < first) {
        return {};
    }
    return text.substr(first, last - first + 1);
}

// Reads one float as a formatted stream extraction does in the classic locale:
// leading white space skipped, the longest valid number taken, the rest ignored.
bool ParseValue(const std::string& text, float& value) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    float parsed = 0.0f;
    stream >> parsed;
    if (stream.fail() || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

bool ReadTuningLines(const FilePath& path,
                     const std::function<void(std::string_view key, float value)>& take) {
    std::string text;
    if (!ReadWholeFile(path, kLargestTuningFile, text)) {
        return false;
    }
    std::istringstream file(text);
    std::string line;
    while (std::getline(file, line)) {
        const size_t comment = line.find_first_of("#;");
        if (comment != std::string::npos) {
            line.resize(comment);
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = Trim(line.substr(0, equals), " \t", " \t\r");
        if (key.empty()) {
            continue;
        }
        float value = 0.0f;
        if (ParseValue(line.substr(equals + 1), value)) {
            take(key, value);
        }
    }
    return true;
}

}  // namespace df
