#pragma once
// Scene-file streams of the SDK stand-in: objects write numbered chunks of
// bytes (nested as they like) and read them back in order; the host stores
// the chunk tree in its scene file. Post-load callbacks run after every object
// of a file has been loaded, highest priority number last.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/max/Reference.h"

#include "platform/max/MaxTypes.h"

class ILoad;

struct SaveChunk {
    USHORT id = 0;
    std::vector<std::uint8_t> data;
    std::vector<SaveChunk> children;
};

class PostLoadCallback {
public:
    virtual ~PostLoadCallback() = default;
    virtual void proc(ILoad* iload) = 0;
    virtual int Priority() { return 5; }
};

class ISave {
public:
    void BeginChunk(USHORT id);
    void EndChunk();
    IOResult Write(const void* buffer, ULONG bytes, ULONG* written);
    IOResult WriteWString(const MCHAR* text);
    // The chunks written at the top level.
    const std::vector<SaveChunk>& Chunks() const { return root_.children; }

private:
    SaveChunk root_;
    std::vector<SaveChunk*> open_{&root_};
};

class ILoad {
public:
    ILoad() = default;
    explicit ILoad(std::vector<SaveChunk> chunks);
    // IO_OK when a chunk was opened, IO_END when none is left at this level.
    IOResult OpenChunk();
    USHORT CurChunkID();
    IOResult CloseChunk();
    IOResult Read(void* buffer, ULONG bytes, ULONG* read);
    IOResult ReadWStringChunk(MCHAR** text);
    void RegisterPostLoadCallback(PostLoadCallback* callback);
    // Host side: moves on to the next object's chunks.
    void SetChunks(std::vector<SaveChunk> chunks);
    // Host side: runs the registered callbacks in priority order, once each.
    void RunPostLoadCallbacks();

private:
    struct Level {
        const std::vector<SaveChunk>* chunks;
        size_t next = 0;
        const SaveChunk* open = nullptr;
        size_t readPos = 0;
    };
    std::vector<SaveChunk> storage_;
    std::vector<Level> levels_;
    std::vector<std::unique_ptr<std::wstring>> strings_;
    std::vector<PostLoadCallback*> callbacks_;
};
