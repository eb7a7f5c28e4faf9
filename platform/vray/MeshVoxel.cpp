/*
 * Hands out a voxel's channel slots in order and finds them by id. used_ marks where the filled
 * slots end, and init must run first to provide any.
 */
#include "platform/vray/MeshVoxel.h"

namespace VUtils {

void MeshVoxel::init(int slots) {
    freeMem();
    channels_.resize(static_cast<std::size_t>(slots < 0 ? 0 : slots));
    for (MeshChannel& c : channels_)
        c.channelID = -1, c.depChannelID = 0, c.type = 0;
    used_ = 0;
}

void MeshVoxel::freeMem() {
    for (MeshChannel& c : channels_)
        c.Release(), c.channelID = -1;
    used_ = 0;
}

const MeshChannel* MeshVoxel::getChannel(int channelID) const {
    // Only filled slots are searched; if an id was added twice, the first one wins.
    for (int i = 0; i < used_; ++i)
        if (channels_[i].channelID == channelID)
            return &channels_[i];
    return nullptr;
}

MeshChannel* MeshVoxel::addChannel(int channelID, int depChannelID, int type, int count) {
    if (used_ >= capacity())
        return nullptr;
    // The slot vector is not resized here, so channel pointers handed out earlier stay valid until
    // the next init.
    MeshChannel& c = channels_[used_++];
    c.channelID = channelID;
    c.depChannelID = depChannelID;
    c.type = type;
    c.Resize(count);
    return &c;
}

}  // namespace VUtils
