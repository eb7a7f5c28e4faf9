/*
 * Finds the known name closest to a mistyped one and words it as a hint to append to an error
 * message. Names are compared in lower case by edit distance, and the allowance grows with the
 * length of the given name.
 */
#include "host/NameSuggestion.h"

#include <algorithm>
#include <cctype>

#include "host/SceneSchema.h"

namespace host {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Edits from a to b, two neighbours swapped counting as one (the optimal
// string alignment distance), over three rows of the table.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // When row i is being filled, `previous` holds row i-1 and `before` row i-2, which only the
    // swap case reads.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
            // "raduis" against "radius" costs 1 here, where two single changes would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Rotates the rows without copying; the finished row lands in `previous`, which is why the
        // result is read there.
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[b.size()];
}

std::size_t EditsForASlip(std::size_t length) {
    return length <= 4 ? 1 : length <= 8 ? 2 : 3;
}

}  // namespace

std::string NearestName(std::string_view given, const std::vector<std::string>& known) {
    // Names longer than any the host knows are no slips; they are not
    // compared letter by letter.
    if (given.empty() || given.size() > kLongestName)
        return {};
    const std::string lower = Lower(given);
    const std::size_t allowed = EditsForASlip(given.size());
    std::string nearest;
    // One above the allowance, so the strict comparison below admits exactly `allowed` edits; on a
    // tie the earlier name stays.
    std::size_t nearestEdits = allowed + 1;
    for (const std::string& name : known) {
        const std::size_t edits = EditDistance(lower, Lower(name));
        // The second test refuses a name that would have to be replaced entirely: "x" for "y" is 1
        // edit, but "x" has only 1 letter.
        if (edits < nearestEdits && edits < name.size()) {
            nearest = name;
            nearestEdits = edits;
        }
    }
    return nearest;
}

// Empty when nothing is near, so the result can be appended unconditionally.
std::string DidYouMean(std::string_view given, const std::vector<std::string>& known) {
    const std::string nearest = NearestName(given, known);
    return nearest.empty() ? std::string() : "; did you mean " + Quote(nearest) + "?";
}

// The pointer to --describe is given even when no name is near.
std::string MissingParameterHint(std::string_view given, const std::vector<std::string>& parameters,
                                 const std::string& className) {
    return DidYouMean(given, parameters) + " (ondrix_host --describe " + className +
           " lists its parameters)";
}

}  // namespace host
