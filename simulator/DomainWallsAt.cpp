/*
 * Reads the wall switches, box size, cell size and ocean link from the parameter block at one
 * time; a null block gives a default-constructed DomainWalls, so a result is returned in either
 * case.
 */
#include "simulator/DomainWallsAt.h"

#include "simulator/SimulatorParamIds.h"

df::DomainWalls DomainWallsAt(IParamBlock2* block, TimeValue t) {
    df::DomainWalls walls;
    if (block == nullptr)
        return walls;
    walls.closedX = block->GetInt(kSimClosedX, t) != 0;
    walls.closedY = block->GetInt(kSimClosedY, t) != 0;
    walls.closedBottom = block->GetInt(kSimClosedBottom, t) != 0;
    walls.closedTop = block->GetInt(kSimClosedTop, t) != 0;
    walls.sizeX = block->GetFloat(kSimSizeX, t);
    walls.sizeY = block->GetFloat(kSimSizeY, t);
    walls.sizeZ = block->GetFloat(kSimSizeZ, t);
    walls.cellSize = block->GetFloat(kSimCellSize, t);
    walls.oceanLinked = block->GetINode(kSimOceanNode, t) != nullptr;
    return walls;
}
