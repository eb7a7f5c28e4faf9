#pragma once
// Builds the value of a JSON text as the JSON library's own parser does, but
// counts the memory every value takes as it is built: each allocation the
// library's containers make (a text longer than the short-text buffer, a
// list's storage as it doubles, an object's member, the heap part of a text,
// list or object), at the allocator's granularity. The build stops once the
// count passes a budget, so no shape of file (empty objects, one-digit lists,
// empty texts) can make the value cost more than the budget, whatever its
// size.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

struct CountedBuild {
    bool built = false;
    // The count passed the budget: the build stopped there.
    bool overBudget = false;
    // Otherwise, when not built: where the text is not JSON, and why (the
    // library's words).
    std::size_t errorByte = 0;
    std::string errorText;
};

CountedBuild BuildCountedJson(const std::string& text, uint64_t budgetBytes, nlohmann::json& out);

// Frees a value's lists and objects from their last item on, deepest first,
// leaving `value` null. The library's own destructor first moves every item
// of a list into a second list of the same size (and grows that as it goes
// down), which for a large file would cost as much again as its values; this
// takes no more than a pointer per level of nesting.
void ReleaseJson(nlohmann::json& value);

// Releases a value when it goes out of scope.
class ReleasedJson {
public:
    explicit ReleasedJson(nlohmann::json& value) : value_(value) {}
    ~ReleasedJson() { ReleaseJson(value_); }
    ReleasedJson(const ReleasedJson&) = delete;
    ReleasedJson& operator=(const ReleasedJson&) = delete;

private:
    nlohmann::json& value_;
};

}  // namespace host
