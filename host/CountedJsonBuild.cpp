#include "host/CountedJsonBuild.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace host {

namespace {

using Json = nlohmann::json;

// A heap block as the C library hands it out: the request and its header,
// rounded up to 16 bytes, and never below the smallest block.
uint64_t Block(uint64_t bytes) {
    constexpr uint64_t kHeader = 8, kAlignment = 16, kSmallest = 32;
    return std::max(kSmallest, (bytes + kHeader + kAlignment - 1) / kAlignment * kAlignment);
}

// The heap part of a text's characters: none within the short-text buffer.
uint64_t TextCharacters(std::size_t length) {
    constexpr std::size_t kShortText = 15;
    return length > kShortText ? Block(length + 1) : 0;
}

// What a value of each kind holds on the heap beyond its own slot.
uint64_t TextValue(std::size_t length) {
    return Block(sizeof(Json::string_t)) + TextCharacters(length);
}
const uint64_t kListValue = Block(sizeof(Json::array_t));
const uint64_t kObjectValue = Block(sizeof(Json::object_t));
// A member of an object: a tree node of the key and the value, with the
// node's own links (three pointers and a colour).
uint64_t Member(std::size_t keyLength) {
    constexpr uint64_t kTreeLinks = 32;
    return Block(kTreeLinks + sizeof(Json::object_t::value_type)) + TextCharacters(keyLength);
}

class CountedBuilder : public nlohmann::json_sax<Json> {
public:
    CountedBuilder(Json& root, uint64_t budget) : root_(root), budget_(budget) {}

    bool null() override { return Put(Json(nullptr), 0); }
    bool boolean(bool value) override { return Put(Json(value), 0); }
    bool number_integer(number_integer_t value) override { return Put(Json(value), 0); }
    bool number_unsigned(number_unsigned_t value) override { return Put(Json(value), 0); }
    bool number_float(number_float_t value, const string_t&) override {
        return Put(Json(value), 0);
    }
    bool string(string_t& value) override {
        const uint64_t cost = TextValue(value.size());
        return Put(Json(std::move(value)), cost);
    }
    // A JSON text holds no binary values.
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return Begin(Json::object(), kObjectValue); }
    bool key(string_t& name) override {
        if (!Count(Member(name.size())))
            return false;
        member_ = &(*open_.back().value)[name];
        return true;
    }
    bool end_object() override { return End(); }
    bool start_array(std::size_t) override { return Begin(Json::array(), kListValue); }
    bool end_array() override { return End(); }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        result.errorByte = position;
        result.errorText = error.what();
        return false;
    }

    CountedBuild result;

private:
    // A list or object being built, and how many items its list storage has
    // room for.
    struct Container {
        Json* value;
        std::size_t capacity = 0;
    };

    bool Count(uint64_t bytes) {
        held_ += bytes;
        if (held_ > budget_) {
            result.overBudget = true;
            return false;
        }
        return true;
    }

    // Places the value where the text puts it: the whole value, the next
    // item of the list being built, or the member named last.
    Json* Place(Json&& value, uint64_t cost, bool& ok) {
        ok = Count(cost);
        if (!ok)
            return nullptr;
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Container& parent = open_.back();
        if (parent.value->is_object()) {
            *member_ = std::move(value);
            return member_;
        }
        // A full list's storage doubles: the new block is taken before the
        // old one is given back.
        Json::array_t& items = parent.value->get_ref<Json::array_t&>();
        if (items.size() == parent.capacity) {
            const std::size_t grown = std::max<std::size_t>(1, 2 * parent.capacity);
            ok = Count(Block(grown * sizeof(Json)));
            if (!ok)
                return nullptr;
            if (parent.capacity > 0)
                held_ -= Block(parent.capacity * sizeof(Json));
            parent.capacity = grown;
            items.reserve(grown);
        }
        items.push_back(std::move(value));
        return &items.back();
    }
    bool Put(Json&& value, uint64_t cost) {
        bool ok = false;
        Place(std::move(value), cost, ok);
        return ok;
    }
    bool Begin(Json&& value, uint64_t cost) {
        bool ok = false;
        Json* placed = Place(std::move(value), cost, ok);
        if (ok)
            open_.push_back({placed});
        return ok;
    }
    bool End() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    const uint64_t budget_;
    uint64_t held_ = 0;
    std::vector<Container> open_;
    Json* member_ = nullptr;
};

}  // namespace

CountedBuild BuildCountedJson(const std::string& text, uint64_t budgetBytes, Json& out) {
    Json built;
    const ReleasedJson release(built);
    CountedBuilder builder(built, budgetBytes);
    const bool parsed = Json::sax_parse(text, &builder);
    CountedBuild result = builder.result;
    result.built = parsed;
    if (parsed) {
        ReleaseJson(out);
        out = std::move(built);
    }
    return result;
}

void ReleaseJson(Json& value) {
    // The containers from the value down to the one being emptied.
    std::vector<Json*> path{&value};
    while (!path.empty()) {
        Json& container = *path.back();
        Json* full = nullptr;
        if (container.is_array()) {
            Json::array_t& items = container.get_ref<Json::array_t&>();
            while (!items.empty() && full == nullptr) {
                Json& last = items.back();
                if (last.is_structured() && !last.empty())
                    full = &last;
                else
                    items.pop_back();
            }
        } else if (container.is_object()) {
            Json::object_t& members = container.get_ref<Json::object_t&>();
            while (!members.empty() && full == nullptr) {
                auto last = std::prev(members.end());
                if (last->second.is_structured() && !last->second.empty())
                    full = &last->second;
                else
                    members.erase(last);
            }
        }
        if (full != nullptr)
            path.push_back(full);
        else
            path.pop_back();
    }
    value = nullptr;
}

}  // namespace host
