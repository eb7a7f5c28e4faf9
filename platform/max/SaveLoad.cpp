/*
 * Writes and reads a tree of numbered chunks. ISave keeps a stack of open chunks with the root at
 * the bottom, and bytes go to the innermost one. ILoad walks the finished tree with a stack of
 * levels, each holding its position among siblings and in the open chunk's bytes. Its strings and
 * callbacks outlast a switch to another object's chunks.
 */
#include "platform/max/SaveLoad.h"

#include <algorithm>
#include <cstring>

#include "platform/max/Reference.h"

void ISave::BeginChunk(USHORT id) {
    SaveChunk chunk;
    chunk.id = id;
    open_.back()->children.push_back(std::move(chunk));
    // These pointers survive vector growth because a chunk gains a new child only after its
    // previous child has been closed and popped.
    open_.push_back(&open_.back()->children.back());
}

void ISave::EndChunk() {
    if (open_.size() > 1)
        open_.pop_back();
}

IOResult ISave::Write(const void* buffer, ULONG bytes, ULONG* written) {
    // The root alone is no place for data, so writing needs an open chunk.
    if (open_.size() < 2 || (buffer == nullptr && bytes > 0))
        return IO_ERROR;
    auto* begin = static_cast<const std::uint8_t*>(buffer);
    auto& data = open_.back()->data;
    data.insert(data.end(), begin, begin + bytes);
    if (written)
        *written = bytes;
    return IO_OK;
}

IOResult ISave::WriteWString(const MCHAR* text) {
    std::wstring s = text ? text : L"";
    ULONG written = 0;
    // The terminator is stored too: "ab" takes three characters, and null text is written as an
    // empty string.
    return Write(s.c_str(), static_cast<ULONG>((s.size() + 1) * sizeof(wchar_t)), &written);
}

ILoad::ILoad(std::vector<SaveChunk> chunks) {
    SetChunks(std::move(chunks));
}

void ILoad::SetChunks(std::vector<SaveChunk> chunks) {
    storage_ = std::move(chunks);
    levels_.clear();
    levels_.push_back(Level{&storage_});
}

IOResult ILoad::OpenChunk() {
    if (levels_.empty())
        return IO_END;
    Level& level = levels_.back();
    const std::vector<SaveChunk>* list = level.open ? &level.open->children : level.chunks;
    // The parent's own bytes must be read before this step, because Read looks only at the
    // innermost level.
    if (level.open) {
        // Opening inside an open chunk walks its children.
        levels_.push_back(Level{list});
        return OpenChunk();
    }
    if (level.next >= list->size()) {
        return IO_END;
    }
    level.open = &(*list)[level.next++];
    level.readPos = 0;
    return IO_OK;
}

USHORT ILoad::CurChunkID() {
    if (levels_.empty() || levels_.back().open == nullptr)
        return 0;
    return levels_.back().open->id;
}

IOResult ILoad::CloseChunk() {
    if (levels_.empty())
        return IO_ERROR;
    // Leaves a finished child level first, so one call closes the parent even after OpenChunk
    // returned IO_END among its children.
    if (levels_.back().open == nullptr && levels_.size() > 1)
        levels_.pop_back();
    if (levels_.back().open == nullptr)
        return IO_ERROR;
    levels_.back().open = nullptr;
    return IO_OK;
}

IOResult ILoad::Read(void* buffer, ULONG bytes, ULONG* read) {
    if (read)
        *read = 0;
    if (levels_.empty() || levels_.back().open == nullptr)
        return IO_ERROR;
    Level& level = levels_.back();
    const auto& data = level.open->data;
    // Reads are all or nothing: with 6 bytes stored and 4 read, asking for 4 more fails and leaves
    // the position at 4.
    if (level.readPos + bytes > data.size())
        return IO_ERROR;
    if (bytes > 0)
        std::memcpy(buffer, data.data() + level.readPos, bytes);
    level.readPos += bytes;
    if (read)
        *read = bytes;
    return IO_OK;
}

IOResult ILoad::ReadWStringChunk(MCHAR** text) {
    if (text == nullptr || levels_.empty() || levels_.back().open == nullptr)
        return IO_ERROR;
    const auto& data = levels_.back().open->data;
    std::wstring s(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(s.data(), data.data(), s.size() * sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0')
        s.pop_back();
    // Each string has its own allocation, so returned pointers stay valid as strings_ grows, for
    // as long as this loader lives.
    strings_.push_back(std::make_unique<std::wstring>(std::move(s)));
    *text = strings_.back()->data();
    return IO_OK;
}

void ILoad::RegisterPostLoadCallback(PostLoadCallback* callback) {
    if (callback != nullptr)
        callbacks_.push_back(callback);
}

void ILoad::RunPostLoadCallbacks() {
    // Taking the list first means a callback registered during proc waits for the next run.
    std::vector<PostLoadCallback*> callbacks = std::move(callbacks_);
    callbacks_.clear();
    std::stable_sort(
        callbacks.begin(), callbacks.end(),
        [](PostLoadCallback* a, PostLoadCallback* b) { return a->Priority() < b->Priority(); });
    // A callback may delete itself in proc, so nothing touches it afterwards.
    for (PostLoadCallback* callback : callbacks)
        callback->proc(this);
}
