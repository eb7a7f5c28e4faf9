#pragma once
// Where a whitewater object's records come from: the node its block names,
// which is a liquid simulator (the run's live frame, else the cache file of
// the frame) or an ocean (its wake whitewater).

#include <memory>
#include <vector>

#include "platform/max/Max.h"
#include "surface/FrameData.h"

struct WhitewaterSource {
    INode* node = nullptr;
    // The source's own block.
    IParamBlock2* block = nullptr;
    bool ocean = false;
};

// The source named by the whitewater block at t; false when there is no
// block, no node, no object, or the base object is neither a simulator nor an
// ocean with a block.
bool FindWhitewaterSource(IParamBlock2* whitewaterBlock, TimeValue t, WhitewaterSource& out);

// One frame's records: shared from the live frame, or owned.
struct WhitewaterRecords {
    std::shared_ptr<df::FrameData> live;
    std::vector<df::WhitewaterParticle> owned;
    // Read from a simulator's cache file (their bubbles want fitting).
    bool fromCache = false;

    const std::vector<df::WhitewaterParticle>& records() const {
        return live ? live->whitewater : owned;
    }
};

// The records of `frame`: an ocean's wake whitewater; a simulator's live
// frame when allowLive and the run is near that frame, else its cache file
// (particles only). False when none could be read; a frame without
// whitewater reads as true with no records.
bool ReadWhitewaterRecords(const WhitewaterSource& source, int frame, bool allowLive,
                           WhitewaterRecords& out);

// The world transform of the source's records at t: the simulator node's
// transform, the identity for an ocean.
Matrix3 WhitewaterSourceTM(const WhitewaterSource& source, TimeValue t);
