// Level-set and surface mesher kernels: the particle level set on the grid
// nodes, its smoothing and stabilisation, and the indexed marching cubes
// with its case tables. Their c_tune receives every tuning upload.

#include <cmath>

#include "gpu/ColliderPushOut.h"
#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/LevelSetArithmetic.h"
#include "gpu/MeshKernels.h"
#include "gpu/SharedFlag.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "solver/ClosestPoint.h"
#include "solver/GridLookup.h"
#include "surface/SplatKernel.h"

namespace df {

namespace {
__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;
}  // namespace

// The standard marching-cubes case tables for corners 0 (i, j, k),
// 1 (i + 1, j, k), 2 (i + 1, j + 1, k), 3 (i, j + 1, k) and 4 to 7 the same
// at k + 1, and edges 0: 0-1, 1: 1-2, 2: 2-3, 3: 3-0, 4: 4-5, 5: 5-6, 6: 6-7,
// 7: 7-4, 8: 0-4, 9: 1-5, 10: 2-6, 11: 3-7. An inside corner c (phi < 0)
// sets bit c of the case; edgeTable has bit e set where edge e is crossed,
// triangleTable up to five triangles of edge numbers, ending with -1.
__device__ const int edgeToVertices[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6},
                                              {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

__device__ const unsigned int edgeTable[256] = {
    0x0,   0x109, 0x203, 0x30a, 0x406, 0x50f, 0x605, 0x70c, 0x80c, 0x905, 0xa0f, 0xb06, 0xc0a,
    0xd03, 0xe09, 0xf00, 0x190, 0x99,  0x393, 0x29a, 0x596, 0x49f, 0x795, 0x69c, 0x99c, 0x895,
    0xb9f, 0xa96, 0xd9a, 0xc93, 0xf99, 0xe90, 0x230, 0x339, 0x33,  0x13a, 0x636, 0x73f, 0x435,
    0x53c, 0xa3c, 0xb35, 0x83f, 0x936, 0xe3a, 0xf33, 0xc39, 0xd30, 0x3a0, 0x2a9, 0x1a3, 0xaa,
    0x7a6, 0x6af, 0x5a5, 0x4ac, 0xbac, 0xaa5, 0x9af, 0x8a6, 0xfaa, 0xea3, 0xda9, 0xca0, 0x460,
    0x569, 0x663, 0x76a, 0x66,  0x16f, 0x265, 0x36c, 0xc6c, 0xd65, 0xe6f, 0xf66, 0x86a, 0x963,
    0xa69, 0xb60, 0x5f0, 0x4f9, 0x7f3, 0x6fa, 0x1f6, 0xff,  0x3f5, 0x2fc, 0xdfc, 0xcf5, 0xfff,
    0xef6, 0x9fa, 0x8f3, 0xbf9, 0xaf0, 0x650, 0x759, 0x453, 0x55a, 0x256, 0x35f, 0x55,  0x15c,
    0xe5c, 0xf55, 0xc5f, 0xd56, 0xa5a, 0xb53, 0x859, 0x950, 0x7c0, 0x6c9, 0x5c3, 0x4ca, 0x3c6,
    0x2cf, 0x1c5, 0xcc,  0xfcc, 0xec5, 0xdcf, 0xcc6, 0xbca, 0xac3, 0x9c9, 0x8c0, 0x8c0, 0x9c9,
    0xac3, 0xbca, 0xcc6, 0xdcf, 0xec5, 0xfcc, 0xcc,  0x1c5, 0x2cf, 0x3c6, 0x4ca, 0x5c3, 0x6c9,
    0x7c0, 0x950, 0x859, 0xb53, 0xa5a, 0xd56, 0xc5f, 0xf55, 0xe5c, 0x15c, 0x55,  0x35f, 0x256,
    0x55a, 0x453, 0x759, 0x650, 0xaf0, 0xbf9, 0x8f3, 0x9fa, 0xef6, 0xfff, 0xcf5, 0xdfc, 0x2fc,
    0x3f5, 0xff,  0x1f6, 0x6fa, 0x7f3, 0x4f9, 0x5f0, 0xb60, 0xa69, 0x963, 0x86a, 0xf66, 0xe6f,
    0xd65, 0xc6c, 0x36c, 0x265, 0x16f, 0x66,  0x76a, 0x663, 0x569, 0x460, 0xca0, 0xda9, 0xea3,
    0xfaa, 0x8a6, 0x9af, 0xaa5, 0xbac, 0x4ac, 0x5a5, 0x6af, 0x7a6, 0xaa,  0x1a3, 0x2a9, 0x3a0,
    0xd30, 0xc39, 0xf33, 0xe3a, 0x936, 0x83f, 0xb35, 0xa3c, 0x53c, 0x435, 0x73f, 0x636, 0x13a,
    0x33,  0x339, 0x230, 0xe90, 0xf99, 0xc93, 0xd9a, 0xa96, 0xb9f, 0x895, 0x99c, 0x69c, 0x795,
    0x49f, 0x596, 0x29a, 0x393, 0x99,  0x190, 0xf00, 0xe09, 0xd03, 0xc0a, 0xb06, 0xa0f, 0x905,
    0x80c, 0x70c, 0x605, 0x50f, 0x406, 0x30a, 0x203, 0x109, 0x0,
};

__device__ const int triangleTable[256][16] = {
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 8, 3, 9, 8, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 1, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 2, 10, 0, 2, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 8, 3, 2, 10, 8, 10, 9, 8, -1, -1, -1, -1, -1, -1, -1},
    {3, 11, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 11, 2, 8, 11, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 9, 0, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 11, 2, 1, 9, 11, 9, 8, 11, -1, -1, -1, -1, -1, -1, -1},
    {3, 10, 1, 11, 10, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 10, 1, 0, 8, 10, 8, 11, 10, -1, -1, -1, -1, -1, -1, -1},
    {3, 9, 0, 3, 11, 9, 11, 10, 9, -1, -1, -1, -1, -1, -1, -1},
    {9, 8, 10, 10, 8, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 3, 0, 7, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 1, 9, 4, 7, 1, 7, 3, 1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 4, 7, 3, 0, 4, 1, 2, 10, -1, -1, -1, -1, -1, -1, -1},
    {9, 2, 10, 9, 0, 2, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1},
    {2, 10, 9, 2, 9, 7, 2, 7, 3, 7, 9, 4, -1, -1, -1, -1},
    {8, 4, 7, 3, 11, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 4, 7, 11, 2, 4, 2, 0, 4, -1, -1, -1, -1, -1, -1, -1},
    {9, 0, 1, 8, 4, 7, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1},
    {4, 7, 11, 9, 4, 11, 9, 11, 2, 9, 2, 1, -1, -1, -1, -1},
    {3, 10, 1, 3, 11, 10, 7, 8, 4, -1, -1, -1, -1, -1, -1, -1},
    {1, 11, 10, 1, 4, 11, 1, 0, 4, 7, 11, 4, -1, -1, -1, -1},
    {4, 7, 8, 9, 0, 11, 9, 11, 10, 11, 0, 3, -1, -1, -1, -1},
    {4, 7, 11, 4, 11, 9, 9, 11, 10, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 4, 0, 8, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 5, 4, 1, 5, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 5, 4, 8, 3, 5, 3, 1, 5, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 9, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 8, 1, 2, 10, 4, 9, 5, -1, -1, -1, -1, -1, -1, -1},
    {5, 2, 10, 5, 4, 2, 4, 0, 2, -1, -1, -1, -1, -1, -1, -1},
    {2, 10, 5, 3, 2, 5, 3, 5, 4, 3, 4, 8, -1, -1, -1, -1},
    {9, 5, 4, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 11, 2, 0, 8, 11, 4, 9, 5, -1, -1, -1, -1, -1, -1, -1},
    {0, 5, 4, 0, 1, 5, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1},
    {2, 1, 5, 2, 5, 8, 2, 8, 11, 4, 8, 5, -1, -1, -1, -1},
    {10, 3, 11, 10, 1, 3, 9, 5, 4, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 5, 0, 8, 1, 8, 10, 1, 8, 11, 10, -1, -1, -1, -1},
    {5, 4, 0, 5, 0, 11, 5, 11, 10, 11, 0, 3, -1, -1, -1, -1},
    {5, 4, 8, 5, 8, 10, 10, 8, 11, -1, -1, -1, -1, -1, -1, -1},
    {9, 7, 8, 5, 7, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 3, 0, 9, 5, 3, 5, 7, 3, -1, -1, -1, -1, -1, -1, -1},
    {0, 7, 8, 0, 1, 7, 1, 5, 7, -1, -1, -1, -1, -1, -1, -1},
    {1, 5, 3, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 7, 8, 9, 5, 7, 10, 1, 2, -1, -1, -1, -1, -1, -1, -1},
    {10, 1, 2, 9, 5, 0, 5, 3, 0, 5, 7, 3, -1, -1, -1, -1},
    {8, 0, 2, 8, 2, 5, 8, 5, 7, 10, 5, 2, -1, -1, -1, -1},
    {2, 10, 5, 2, 5, 3, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1},
    {7, 9, 5, 7, 8, 9, 3, 11, 2, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 7, 9, 7, 2, 9, 2, 0, 2, 7, 11, -1, -1, -1, -1},
    {2, 3, 11, 0, 1, 8, 1, 7, 8, 1, 5, 7, -1, -1, -1, -1},
    {11, 2, 1, 11, 1, 7, 7, 1, 5, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 8, 8, 5, 7, 10, 1, 3, 10, 3, 11, -1, -1, -1, -1},
    {5, 7, 0, 5, 0, 9, 7, 11, 0, 1, 0, 10, 11, 10, 0, -1},
    {11, 10, 0, 11, 0, 3, 10, 5, 0, 8, 0, 7, 5, 7, 0, -1},
    {11, 10, 5, 7, 11, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {10, 6, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 0, 1, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 8, 3, 1, 9, 8, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1},
    {1, 6, 5, 2, 6, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 6, 5, 1, 2, 6, 3, 0, 8, -1, -1, -1, -1, -1, -1, -1},
    {9, 6, 5, 9, 0, 6, 0, 2, 6, -1, -1, -1, -1, -1, -1, -1},
    {5, 9, 8, 5, 8, 2, 5, 2, 6, 3, 2, 8, -1, -1, -1, -1},
    {2, 3, 11, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 0, 8, 11, 2, 0, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, 2, 3, 11, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1},
    {5, 10, 6, 1, 9, 2, 9, 11, 2, 9, 8, 11, -1, -1, -1, -1},
    {6, 3, 11, 6, 5, 3, 5, 1, 3, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 11, 0, 11, 5, 0, 5, 1, 5, 11, 6, -1, -1, -1, -1},
    {3, 11, 6, 0, 3, 6, 0, 6, 5, 0, 5, 9, -1, -1, -1, -1},
    {6, 5, 9, 6, 9, 11, 11, 9, 8, -1, -1, -1, -1, -1, -1, -1},
    {5, 10, 6, 4, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 3, 0, 4, 7, 3, 6, 5, 10, -1, -1, -1, -1, -1, -1, -1},
    {1, 9, 0, 5, 10, 6, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1},
    {10, 6, 5, 1, 9, 7, 1, 7, 3, 7, 9, 4, -1, -1, -1, -1},
    {6, 1, 2, 6, 5, 1, 4, 7, 8, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 5, 5, 2, 6, 3, 0, 4, 3, 4, 7, -1, -1, -1, -1},
    {8, 4, 7, 9, 0, 5, 0, 6, 5, 0, 2, 6, -1, -1, -1, -1},
    {7, 3, 9, 7, 9, 4, 3, 2, 9, 5, 9, 6, 2, 6, 9, -1},
    {3, 11, 2, 7, 8, 4, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1},
    {5, 10, 6, 4, 7, 2, 4, 2, 0, 2, 7, 11, -1, -1, -1, -1},
    {0, 1, 9, 4, 7, 8, 2, 3, 11, 5, 10, 6, -1, -1, -1, -1},
    {9, 2, 1, 9, 11, 2, 9, 4, 11, 7, 11, 4, 5, 10, 6, -1},
    {8, 4, 7, 3, 11, 5, 3, 5, 1, 5, 11, 6, -1, -1, -1, -1},
    {5, 1, 11, 5, 11, 6, 1, 0, 11, 7, 11, 4, 0, 4, 11, -1},
    {0, 5, 9, 0, 6, 5, 0, 3, 6, 11, 6, 3, 8, 4, 7, -1},
    {6, 5, 9, 6, 9, 11, 4, 7, 9, 7, 11, 9, -1, -1, -1, -1},
    {10, 4, 9, 6, 4, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 10, 6, 4, 9, 10, 0, 8, 3, -1, -1, -1, -1, -1, -1, -1},
    {10, 0, 1, 10, 6, 0, 6, 4, 0, -1, -1, -1, -1, -1, -1, -1},
    {8, 3, 1, 8, 1, 6, 8, 6, 4, 6, 1, 10, -1, -1, -1, -1},
    {1, 4, 9, 1, 2, 4, 2, 6, 4, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 8, 1, 2, 9, 2, 4, 9, 2, 6, 4, -1, -1, -1, -1},
    {0, 2, 4, 4, 2, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 3, 2, 8, 2, 4, 4, 2, 6, -1, -1, -1, -1, -1, -1, -1},
    {10, 4, 9, 10, 6, 4, 11, 2, 3, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 2, 2, 8, 11, 4, 9, 10, 4, 10, 6, -1, -1, -1, -1},
    {3, 11, 2, 0, 1, 6, 0, 6, 4, 6, 1, 10, -1, -1, -1, -1},
    {6, 4, 1, 6, 1, 10, 4, 8, 1, 2, 1, 11, 8, 11, 1, -1},
    {9, 6, 4, 9, 3, 6, 9, 1, 3, 11, 6, 3, -1, -1, -1, -1},
    {8, 11, 1, 8, 1, 0, 11, 6, 1, 9, 1, 4, 6, 4, 1, -1},
    {3, 11, 6, 3, 6, 0, 0, 6, 4, -1, -1, -1, -1, -1, -1, -1},
    {6, 4, 8, 11, 6, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 10, 6, 7, 8, 10, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1},
    {0, 7, 3, 0, 10, 7, 0, 9, 10, 6, 7, 10, -1, -1, -1, -1},
    {10, 6, 7, 1, 10, 7, 1, 7, 8, 1, 8, 0, -1, -1, -1, -1},
    {10, 6, 7, 10, 7, 1, 1, 7, 3, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 6, 1, 6, 8, 1, 8, 9, 8, 6, 7, -1, -1, -1, -1},
    {2, 6, 9, 2, 9, 1, 6, 7, 9, 0, 9, 3, 7, 3, 9, -1},
    {7, 8, 0, 7, 0, 6, 6, 0, 2, -1, -1, -1, -1, -1, -1, -1},
    {7, 3, 2, 6, 7, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 3, 11, 10, 6, 8, 10, 8, 9, 8, 6, 7, -1, -1, -1, -1},
    {2, 0, 7, 2, 7, 11, 0, 9, 7, 6, 7, 10, 9, 10, 7, -1},
    {1, 8, 0, 1, 7, 8, 1, 10, 7, 6, 7, 10, 2, 3, 11, -1},
    {11, 2, 1, 11, 1, 7, 10, 6, 1, 6, 7, 1, -1, -1, -1, -1},
    {8, 9, 6, 8, 6, 7, 9, 1, 6, 11, 6, 3, 1, 3, 6, -1},
    {0, 9, 1, 11, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 8, 0, 7, 0, 6, 3, 11, 0, 11, 6, 0, -1, -1, -1, -1},
    {7, 11, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 6, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 8, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 1, 9, 8, 3, 1, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1},
    {10, 1, 2, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 3, 0, 8, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1},
    {2, 9, 0, 2, 10, 9, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1},
    {6, 11, 7, 2, 10, 3, 10, 8, 3, 10, 9, 8, -1, -1, -1, -1},
    {7, 2, 3, 6, 2, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 0, 8, 7, 6, 0, 6, 2, 0, -1, -1, -1, -1, -1, -1, -1},
    {2, 7, 6, 2, 3, 7, 0, 1, 9, -1, -1, -1, -1, -1, -1, -1},
    {1, 6, 2, 1, 8, 6, 1, 9, 8, 8, 7, 6, -1, -1, -1, -1},
    {10, 7, 6, 10, 1, 7, 1, 3, 7, -1, -1, -1, -1, -1, -1, -1},
    {10, 7, 6, 1, 7, 10, 1, 8, 7, 1, 0, 8, -1, -1, -1, -1},
    {0, 3, 7, 0, 7, 10, 0, 10, 9, 6, 10, 7, -1, -1, -1, -1},
    {7, 6, 10, 7, 10, 8, 8, 10, 9, -1, -1, -1, -1, -1, -1, -1},
    {6, 8, 4, 11, 8, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 6, 11, 3, 0, 6, 0, 4, 6, -1, -1, -1, -1, -1, -1, -1},
    {8, 6, 11, 8, 4, 6, 9, 0, 1, -1, -1, -1, -1, -1, -1, -1},
    {9, 4, 6, 9, 6, 3, 9, 3, 1, 11, 3, 6, -1, -1, -1, -1},
    {6, 8, 4, 6, 11, 8, 2, 10, 1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 3, 0, 11, 0, 6, 11, 0, 4, 6, -1, -1, -1, -1},
    {4, 11, 8, 4, 6, 11, 0, 2, 9, 2, 10, 9, -1, -1, -1, -1},
    {10, 9, 3, 10, 3, 2, 9, 4, 3, 11, 3, 6, 4, 6, 3, -1},
    {8, 2, 3, 8, 4, 2, 4, 6, 2, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 2, 4, 6, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 9, 0, 2, 3, 4, 2, 4, 6, 4, 3, 8, -1, -1, -1, -1},
    {1, 9, 4, 1, 4, 2, 2, 4, 6, -1, -1, -1, -1, -1, -1, -1},
    {8, 1, 3, 8, 6, 1, 8, 4, 6, 6, 10, 1, -1, -1, -1, -1},
    {10, 1, 0, 10, 0, 6, 6, 0, 4, -1, -1, -1, -1, -1, -1, -1},
    {4, 6, 3, 4, 3, 8, 6, 10, 3, 0, 3, 9, 10, 9, 3, -1},
    {10, 9, 4, 6, 10, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 5, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 4, 9, 5, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1},
    {5, 0, 1, 5, 4, 0, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1},
    {11, 7, 6, 8, 3, 4, 3, 5, 4, 3, 1, 5, -1, -1, -1, -1},
    {9, 5, 4, 10, 1, 2, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1},
    {6, 11, 7, 1, 2, 10, 0, 8, 3, 4, 9, 5, -1, -1, -1, -1},
    {7, 6, 11, 5, 4, 10, 4, 2, 10, 4, 0, 2, -1, -1, -1, -1},
    {3, 4, 8, 3, 5, 4, 3, 2, 5, 10, 5, 2, 11, 7, 6, -1},
    {7, 2, 3, 7, 6, 2, 5, 4, 9, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 4, 0, 8, 6, 0, 6, 2, 6, 8, 7, -1, -1, -1, -1},
    {3, 6, 2, 3, 7, 6, 1, 5, 0, 5, 4, 0, -1, -1, -1, -1},
    {6, 2, 8, 6, 8, 7, 2, 1, 8, 4, 8, 5, 1, 5, 8, -1},
    {9, 5, 4, 10, 1, 6, 1, 7, 6, 1, 3, 7, -1, -1, -1, -1},
    {1, 6, 10, 1, 7, 6, 1, 0, 7, 8, 7, 0, 9, 5, 4, -1},
    {4, 0, 10, 4, 10, 5, 0, 3, 10, 6, 10, 7, 3, 7, 10, -1},
    {7, 6, 10, 7, 10, 8, 5, 4, 10, 4, 8, 10, -1, -1, -1, -1},
    {6, 9, 5, 6, 11, 9, 11, 8, 9, -1, -1, -1, -1, -1, -1, -1},
    {3, 6, 11, 0, 6, 3, 0, 5, 6, 0, 9, 5, -1, -1, -1, -1},
    {0, 11, 8, 0, 5, 11, 0, 1, 5, 5, 6, 11, -1, -1, -1, -1},
    {6, 11, 3, 6, 3, 5, 5, 3, 1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 9, 5, 11, 9, 11, 8, 11, 5, 6, -1, -1, -1, -1},
    {0, 11, 3, 0, 6, 11, 0, 9, 6, 5, 6, 9, 1, 2, 10, -1},
    {11, 8, 5, 11, 5, 6, 8, 0, 5, 10, 5, 2, 0, 2, 5, -1},
    {6, 11, 3, 6, 3, 5, 2, 10, 3, 10, 5, 3, -1, -1, -1, -1},
    {5, 8, 9, 5, 2, 8, 5, 6, 2, 3, 8, 2, -1, -1, -1, -1},
    {9, 5, 6, 9, 6, 0, 0, 6, 2, -1, -1, -1, -1, -1, -1, -1},
    {1, 5, 8, 1, 8, 0, 5, 6, 8, 3, 8, 2, 6, 2, 8, -1},
    {1, 5, 6, 2, 1, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 3, 6, 1, 6, 10, 3, 8, 6, 5, 6, 9, 8, 9, 6, -1},
    {10, 1, 0, 10, 0, 6, 9, 5, 0, 5, 6, 0, -1, -1, -1, -1},
    {0, 3, 8, 5, 6, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {10, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 5, 10, 7, 5, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 5, 10, 11, 7, 5, 8, 3, 0, -1, -1, -1, -1, -1, -1, -1},
    {5, 11, 7, 5, 10, 11, 1, 9, 0, -1, -1, -1, -1, -1, -1, -1},
    {10, 7, 5, 10, 11, 7, 9, 8, 1, 8, 3, 1, -1, -1, -1, -1},
    {11, 1, 2, 11, 7, 1, 7, 5, 1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 1, 2, 7, 1, 7, 5, 7, 2, 11, -1, -1, -1, -1},
    {9, 7, 5, 9, 2, 7, 9, 0, 2, 2, 11, 7, -1, -1, -1, -1},
    {7, 5, 2, 7, 2, 11, 5, 9, 2, 3, 2, 8, 9, 8, 2, -1},
    {2, 5, 10, 2, 3, 5, 3, 7, 5, -1, -1, -1, -1, -1, -1, -1},
    {8, 2, 0, 8, 5, 2, 8, 7, 5, 10, 2, 5, -1, -1, -1, -1},
    {9, 0, 1, 5, 10, 3, 5, 3, 7, 3, 10, 2, -1, -1, -1, -1},
    {9, 8, 2, 9, 2, 1, 8, 7, 2, 10, 2, 5, 7, 5, 2, -1},
    {1, 3, 5, 3, 7, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 7, 0, 7, 1, 1, 7, 5, -1, -1, -1, -1, -1, -1, -1},
    {9, 0, 3, 9, 3, 5, 5, 3, 7, -1, -1, -1, -1, -1, -1, -1},
    {9, 8, 7, 5, 9, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {5, 8, 4, 5, 10, 8, 10, 11, 8, -1, -1, -1, -1, -1, -1, -1},
    {5, 0, 4, 5, 11, 0, 5, 10, 11, 11, 3, 0, -1, -1, -1, -1},
    {0, 1, 9, 8, 4, 10, 8, 10, 11, 10, 4, 5, -1, -1, -1, -1},
    {10, 11, 4, 10, 4, 5, 11, 3, 4, 9, 4, 1, 3, 1, 4, -1},
    {2, 5, 1, 2, 8, 5, 2, 11, 8, 4, 5, 8, -1, -1, -1, -1},
    {0, 4, 11, 0, 11, 3, 4, 5, 11, 2, 11, 1, 5, 1, 11, -1},
    {0, 2, 5, 0, 5, 9, 2, 11, 5, 4, 5, 8, 11, 8, 5, -1},
    {9, 4, 5, 2, 11, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 5, 10, 3, 5, 2, 3, 4, 5, 3, 8, 4, -1, -1, -1, -1},
    {5, 10, 2, 5, 2, 4, 4, 2, 0, -1, -1, -1, -1, -1, -1, -1},
    {3, 10, 2, 3, 5, 10, 3, 8, 5, 4, 5, 8, 0, 1, 9, -1},
    {5, 10, 2, 5, 2, 4, 1, 9, 2, 9, 4, 2, -1, -1, -1, -1},
    {8, 4, 5, 8, 5, 3, 3, 5, 1, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 5, 1, 0, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 4, 5, 8, 5, 3, 9, 0, 5, 0, 3, 5, -1, -1, -1, -1},
    {9, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 11, 7, 4, 9, 11, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 4, 9, 7, 9, 11, 7, 9, 10, 11, -1, -1, -1, -1},
    {1, 10, 11, 1, 11, 4, 1, 4, 0, 7, 4, 11, -1, -1, -1, -1},
    {3, 1, 4, 3, 4, 8, 1, 10, 4, 7, 4, 11, 10, 11, 4, -1},
    {4, 11, 7, 9, 11, 4, 9, 2, 11, 9, 1, 2, -1, -1, -1, -1},
    {9, 7, 4, 9, 11, 7, 9, 1, 11, 2, 11, 1, 0, 8, 3, -1},
    {11, 7, 4, 11, 4, 2, 2, 4, 0, -1, -1, -1, -1, -1, -1, -1},
    {11, 7, 4, 11, 4, 2, 8, 3, 4, 3, 2, 4, -1, -1, -1, -1},
    {2, 9, 10, 2, 7, 9, 2, 3, 7, 7, 4, 9, -1, -1, -1, -1},
    {9, 10, 7, 9, 7, 4, 10, 2, 7, 8, 7, 0, 2, 0, 7, -1},
    {3, 7, 10, 3, 10, 2, 7, 4, 10, 1, 10, 0, 4, 0, 10, -1},
    {1, 10, 2, 8, 7, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 1, 4, 1, 7, 7, 1, 3, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 1, 4, 1, 7, 0, 8, 1, 8, 7, 1, -1, -1, -1, -1},
    {4, 0, 3, 7, 4, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 8, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 10, 8, 10, 11, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 9, 3, 9, 11, 11, 9, 10, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 10, 0, 10, 8, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1},
    {3, 1, 10, 11, 3, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 11, 1, 11, 9, 9, 11, 8, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 9, 3, 9, 11, 1, 2, 9, 2, 11, 9, -1, -1, -1, -1},
    {0, 2, 11, 8, 0, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 2, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 3, 8, 2, 8, 10, 10, 8, 9, -1, -1, -1, -1, -1, -1, -1},
    {9, 10, 2, 0, 9, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 3, 8, 2, 8, 10, 0, 1, 8, 1, 10, 8, -1, -1, -1, -1},
    {1, 10, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 3, 8, 9, 1, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 9, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 3, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};

namespace {

DF_HOST_DEVICE inline Vec3 SplatPosition(const Particle& particle) {
    return particle.position;
}

DF_HOST_DEVICE inline Vec3 SplatPosition(const float3& point) {
    return Vec3(point.x, point.y, point.z);
}

DF_HOST_DEVICE inline int32_t ClampIndex(int32_t value, int32_t n) {
    return value < 0 ? 0 : (value >= n ? n - 1 : value);
}

// The horizontal speed at a node: u and v of the faces next to it.
__device__ inline float HorizontalSpeedAtNode(const float* u, const float* v, int32_t i, int32_t j,
                                              int32_t k, int32_t nx, int32_t ny, int32_t nz) {
    const int32_t kc = ClampIndex(k, nz);
    const float uf = u[UFaceAt(i < nx ? i : nx, ClampIndex(j, ny), kc, nx, ny)];
    const float vf = v[VFaceAt(ClampIndex(i, nx), j < ny ? j : ny, kc, nx, ny)];
    return sqrtf(uf * uf + vf * vf);
}

DF_HOST_DEVICE inline bool OnNodeGridSide(int32_t i, int32_t j, int32_t k, int32_t nodeX,
                                          int32_t nodeY, int32_t nodeZ) {
    return i == 0 || j == 0 || k == 0 || i == nodeX - 1 || j == nodeY - 1 || k == nodeZ - 1;
}

// The cell a point of the splat's segment samples, clamped into the grid.
__device__ inline int64_t ClampedCellOf(const Vec3& p, int32_t nx, int32_t ny, int32_t nz, float dx,
                                        float ox, float oy, float oz) {
    return CellAt(ClampedCellOnAxis((p.x - ox) / dx, nx), ClampedCellOnAxis((p.y - oy) / dx, ny),
                  ClampedCellOnAxis((p.z - oz) / dx, nz), nx, ny);
}

// Whether a collider triangle lies between a particle p and node q: the
// triangles listed for the cells at 1/6, 1/2 and 5/6 of the way are tested.
__device__ inline bool HiddenFromParticle(const Vec3& p, const Vec3& q, const ColliderSet& set,
                                          int32_t nx, int32_t ny, int32_t nz, float dx, float ox,
                                          float oy, float oz, float passThrough) {
    const Vec3 d = q - p;
    const float fractions[3] = {1.0f / 6.0f, 0.5f, 5.0f / 6.0f};
    int64_t visited[3];
    int32_t visitedCount = 0;
    for (float fraction : fractions) {
        const int64_t cell = ClampedCellOf(p + d * fraction, nx, ny, nz, dx, ox, oy, oz);
        bool seen = false;
        for (int32_t v = 0; v < visitedCount; ++v) {
            seen = seen || visited[v] == cell;
        }
        if (seen) {
            continue;
        }
        visited[visitedCount++] = cell;
        for (unsigned int e = set.listStart[cell]; e < set.listStart[cell + 1]; ++e) {
            const int index = set.listEntries[e];
            if (index < 0 || index >= set.triangleCount) {
                continue;
            }
            const ColliderTri& triangle = set.triangles[index];
            SegmentCrossing hit;
            if (!SegmentBoxTouchesTriangle(p, q, triangle) ||
                !CrossSegmentTriangle(p, q, triangle, 0.0001f, 1.0001f, hit)) {
                continue;
            }
            // A node just behind a wall that the segment enters from its
            // front stays visible: viscous liquid may cling through it.
            if (passThrough > 0.0f && Dot(d, hit.normal) < 0.0f &&
                Length(d) * (1.0f - Clamp01(hit.t)) <= passThrough) {
                continue;
            }
            return true;
        }
    }
    return false;
}

// Normalised central-difference gradient of phi at a node (indices clamped
// into the node grid); (0, 0, 1) where it vanishes.
__device__ inline Vec3 PhiGradient(const float* phi, int32_t i, int32_t j, int32_t k, int32_t nodeX,
                                   int32_t nodeY, int32_t nodeZ) {
    auto at = [&](int32_t a, int32_t b, int32_t c) {
        return phi[NodeAt(ClampIndex(a, nodeX), ClampIndex(b, nodeY), ClampIndex(c, nodeZ), nodeX,
                          nodeY)];
    };
    const Vec3 g(at(i + 1, j, k) - at(i - 1, j, k), at(i, j + 1, k) - at(i, j - 1, k),
                 at(i, j, k + 1) - at(i, j, k - 1));
    const float length = Length(g);
    return length > 0.000001f ? g / length : Vec3(0.0f, 0.0f, 1.0f);
}

DF_HOST_DEVICE inline Vec3 NormalisedOr(const Vec3& v, const Vec3& fallback, float smallest) {
    const float length = Length(v);
    return length > smallest ? v / length : fallback;
}

}  // namespace

__global__ void kClearMeshSplat(unsigned long long nodeCount, unsigned long long rowCount,
                                float* weight, float* weightedX, float* weightedY, float* weightedZ,
                                unsigned char* rowFlags, unsigned char* nodeMask, int* counters) {
    const uint64_t index = ThreadItem();
    if (index < nodeCount) {
        weight[index] = 0.0f;
        weightedX[index] = 0.0f;
        weightedY[index] = 0.0f;
        weightedZ[index] = 0.0f;
        if (nodeMask != nullptr) {
            nodeMask[index] = 0;
        }
    }
    if (index < rowCount) {
        rowFlags[index] = 0;
    }
    if (index < 2 && counters != nullptr) {
        counters[index] = 0;
    }
}

template <class Point>
__global__ void kZhuBridsonSplat(int n, const Point* points, int nx, int ny, int nz, float dx,
                                 float, float ox, float oy, float oz, float radiusSquared, float,
                                 bool colliders, float passThrough, int triangleCount,
                                 const ColliderTri* triangles, const unsigned int* cellTriStart,
                                 const int* cellTris, float* weight, float* weightedX,
                                 float* weightedY, float* weightedZ, unsigned char* rowFlags,
                                 unsigned char* nodeMask) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n)) {
        return;
    }
    const Vec3 p = SplatPosition(points[index]);
    if (!(p.x - p.x == 0.0f)) {
        return;
    }
    const ColliderSet set{triangleCount, triangles, cellTriStart, cellTris};
    const bool visibility = colliders && set.HasLists();
    const int32_t i0 = NearestSplatNode(p.x - ox, dx, nx);
    const int32_t j0 = NearestSplatNode(p.y - oy, dx, ny);
    const int32_t k0 = NearestSplatNode(p.z - oz, dx, nz);
    const int32_t nodeX = nx + 1, nodeY = ny + 1;
    for (int32_t k = k0 - 2; k <= k0 + 2; ++k) {
        for (int32_t j = j0 - 2; j <= j0 + 2; ++j) {
            for (int32_t i = i0 - 2; i <= i0 + 2; ++i) {
                if (i < 0 || j < 0 || k < 0 || i > nx || j > ny || k > nz) {
                    continue;
                }
                const Vec3 q(ox + float(i) * dx, oy + float(j) * dx, oz + float(k) * dx);
                const Vec3 d = q - p;
                const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
                if (!(d2 < radiusSquared)) {
                    continue;
                }
                const int64_t node = NodeAt(i, j, k, nodeX, nodeY);
                if (visibility &&
                    HiddenFromParticle(p, q, set, nx, ny, nz, dx, ox, oy, oz, passThrough)) {
                    if (nodeMask != nullptr) {
                        SetSharedFlag(&nodeMask[node], 1);
                    }
                    continue;
                }
                const float w = SplatWeight(d2, radiusSquared);
                atomicAdd(&weight[node], w);
                atomicAdd(&weightedX[node], p.x * w);
                atomicAdd(&weightedY[node], p.y * w);
                atomicAdd(&weightedZ[node], p.z * w);
                for (int32_t rk = (k - 1 > 0 ? k - 1 : 0); rk <= (k < nz - 1 ? k : nz - 1); ++rk) {
                    for (int32_t rj = (j - 1 > 0 ? j - 1 : 0); rj <= (j < ny - 1 ? j : ny - 1);
                         ++rj) {
                        SetSharedFlag(&rowFlags[int64_t(rk) * ny + rj], 1);
                    }
                }
            }
        }
    }
}

__global__ void kComputePhiFromWeights(int nodeX, int nodeY, int nodeZ, float dx, float ox,
                                       float oy, float oz, float particleRadius, float speedScale,
                                       float filmBias, float borderSmoothing, bool colliders,
                                       const float* colliderDistance, const float* u,
                                       const float* v, const float* weight, const float* weightedX,
                                       const float* weightedY, const float* weightedZ,
                                       unsigned char* nodeMask, float* phi) {
    const GridPoint at = ThreadPoint();
    const int32_t i = at.i, j = at.j, k = at.k;
    if (i >= nodeX || j >= nodeY || k >= nodeZ) {
        return;
    }
    const int32_t nx = nodeX - 1, ny = nodeY - 1, nz = nodeZ - 1;
    const int64_t node = NodeAt(i, j, k, nodeX, nodeY);
    const NodeColliderReach reach =
        colliders ? ReachAroundNode(colliderDistance, i, j, k, nx, ny, nz) : NodeColliderReach{};
    const float A = reach.mean;
    const float W = weight[node];
    float value = 0.0f;
    bool hidden = false;
    if (W > 0.000001f) {
        if (nodeMask != nullptr) {
            nodeMask[node] = 0;
        }
        float q = 0.3f;
        if (u != nullptr && v != nullptr && W > 0.0001f) {
            const float s = Clamp01(HorizontalSpeedAtNode(u, v, i, j, k, nx, ny, nz) * speedScale);
            q = 0.3f + 0.7f * (1.0f - Smoothstep01(s));
        }
        const float h = Smoothstep01(1.0f - Clamp01(float(k) / 4.0f));
        float radius = particleRadius;
        if (h > 0.0f && W > 0.0001f) {
            radius = particleRadius + h * filmBias * dx * q;
        } else if (colliders && A < 0.75f * dx && W > 0.0001f) {
            radius += 0.08f * dx * Clamp01((0.75f * dx - A) / (0.75f * dx));
        }
        const Vec3 position(ox + float(i) * dx, oy + float(j) * dx, oz + float(k) * dx);
        value = ZhuBridsonPhi(position, Vec3(weightedX[node], weightedY[node], weightedZ[node]), W,
                              radius);
        const float contactReach = c_tune[kContactReach] * dx;
        if (colliders && W > 0.0001f && A < contactReach) {
            value -= Smoothstep01((W - 0.04f) / 0.3f) * c_tune[kContactPull] *
                     Clamp01((contactReach - A) / contactReach) * (0.08f + 0.1f * borderSmoothing) *
                     dx;
        }
        if (colliders && A < 0.25f * dx && W > 0.0001f) {
            value -= 0.35f * (0.25f * dx - A);
        }
    } else {
        value = 1.5f * dx;
        if (colliders && nodeMask != nullptr && nodeMask[node] == 1) {
            value = fmaxf(0.05f * dx, reach.minimum);
            hidden = true;
        }
    }
    if (k >= 4 && colliders && A < 0.75f * dx && W < 0.05f) {
        value += 0.2f * dx * Clamp01((0.75f * dx - A) / (0.4f * dx)) * Clamp01((0.05f - W) / 0.04f);
    }
    if (borderSmoothing > 0.0f && !hidden && (i == 0 || i == nx || j == 0 || j == ny)) {
        value += (fmaxf(value, 0.25f * dx) - value) * borderSmoothing;
    }
    phi[node] = value;
}

__global__ void kMarkFilmTarget(int nodeX, int nodeY, int nodeZ, float dx,
                                const float* colliderDistance, const float* weight,
                                float* filmTarget) {
    const GridPoint at = ThreadPoint();
    if (at.i >= nodeX || at.j >= nodeY || at.k >= nodeZ) {
        return;
    }
    const int64_t node = NodeAt(at.i, at.j, at.k, nodeX, nodeY);
    const float film = c_tune[kViscFilmMin] * dx;
    float target = kFarFromColliders;
    if (film > 0.0f && weight[node] >= 0.4f) {
        const float M =
            ReachAroundNode(colliderDistance, at.i, at.j, at.k, nodeX - 1, nodeY - 1, nodeZ - 1)
                .minimum;
        if (M < 0.5f * dx + film) {
            target = M - film;
        }
    }
    filmTarget[node] = target;
}

__global__ void kApplyFilmTarget(unsigned long long nodeCount, const float* filmTarget,
                                 float* phi) {
    const uint64_t node = ThreadItem();
    if (node < nodeCount) {
        phi[node] = fminf(phi[node], filmTarget[node]);
    }
}

__global__ void kCloseDomainBoundary(int nodeX, int nodeY, int nodeZ, float dx, float* phi) {
    const GridPoint at = ThreadPoint();
    if (at.i >= nodeX || at.j >= nodeY || at.k >= nodeZ ||
        !OnNodeGridSide(at.i, at.j, at.k, nodeX, nodeY, nodeZ)) {
        return;
    }
    float& value = phi[NodeAt(at.i, at.j, at.k, nodeX, nodeY)];
    value = fmaxf(value, 0.05f * dx);
}

__global__ void kSmoothPhi(int nodeX, int nodeY, int nodeZ, float dx, bool colliders,
                           const float* colliderDistance, const unsigned char* nodeMask,
                           const float* in, float* out, bool wallOnly) {
    const GridPoint at = ThreadPoint();
    const int32_t i = at.i, j = at.j, k = at.k;
    if (i >= nodeX || j >= nodeY || k >= nodeZ) {
        return;
    }
    const int32_t nx = nodeX - 1, ny = nodeY - 1, nz = nodeZ - 1;
    const int64_t node = NodeAt(i, j, k, nodeX, nodeY);
    const float p = in[node];
    out[node] = p;
    if ((nodeMask != nullptr && nodeMask[node] != 0) ||
        OnNodeGridSide(i, j, k, nodeX, nodeY, nodeZ)) {
        return;
    }
    float wallness = 0.0f;
    if (colliders) {
        const float m8 = ReachAroundNode(colliderDistance, i, j, k, nx, ny, nz).minimum;
        wallness = Clamp01((1.2f * dx - m8) / (0.6f * dx));
    }
    if (wallOnly ? !(wallness > 0.0f && p < 0.9f * dx) : !(fabsf(p) < 1.5f * dx)) {
        return;
    }
    auto neighbour = [&](int32_t a, int32_t b, int32_t c) {
        const int64_t other = NodeAt(a, b, c, nodeX, nodeY);
        if (nodeMask != nullptr && nodeMask[other] != 0) {
            return p;
        }
        const float value = in[other];
        if (wallOnly && colliders) {
            // A neighbour inside a collider is replaced by the centre; a far
            // outside one is capped so the wall does not drain the liquid.
            if (value > 0.85f * dx &&
                ReachAroundNode(colliderDistance, a, b, c, nx, ny, nz).minimum < 0.28f * dx) {
                return p;
            }
            if (p < 0.0f && value > 0.22f * dx) {
                return 0.22f * dx;
            }
        }
        return value;
    };
    const float horizontal = neighbour(i - 1, j, k) + neighbour(i + 1, j, k) +
                             neighbour(i, j - 1, k) + neighbour(i, j + 1, k);
    const float lower = k < 2 ? p : neighbour(i, j, k - 1);
    const float upper = neighbour(i, j, k + 1);
    const float wz = k < 2 ? 0.05f : 1.0f / 3.0f;
    const float target = (1.0f - wz) * horizontal / 4.0f + wz * (lower + upper) / 2.0f;
    float alpha = 0.24f + 0.21f * wallness;
    if (k <= 1) {
        alpha = fmaxf(alpha, 0.42f);
    }
    out[node] = p + alpha * (target - p);
}

__global__ void kSmoothPhi1DSeparable(int nodeX, int nodeY, int nodeZ, int axis, float dx,
                                      float band, float speedScale, float strength,
                                      float borderSmoothing, bool borderPass, bool colliders,
                                      const float* colliderDistance, const unsigned char* nodeMask,
                                      const float* u, const float* v, const float* w,
                                      const float* in, float* out) {
    const GridPoint at = ThreadPoint();
    const int32_t i = at.i, j = at.j, k = at.k;
    if (i >= nodeX || j >= nodeY || k >= nodeZ) {
        return;
    }
    const int32_t nx = nodeX - 1, ny = nodeY - 1, nz = nodeZ - 1;
    const int64_t node = NodeAt(i, j, k, nodeX, nodeY);
    const float p = in[node];
    out[node] = p;
    if (nodeMask != nullptr && nodeMask[node] != 0) {
        return;
    }
    const float A =
        colliders ? ReachAroundNode(colliderDistance, i, j, k, nx, ny, nz).mean : kFarFromColliders;
    if (fabsf(p) > band) {
        return;
    }
    const bool nearColliders = colliders && A < 1.1f * dx;
    if (borderPass && !(i < 4 || i >= nodeX - 4 || j < 4 || j >= nodeY - 4 || nearColliders)) {
        return;
    }
    const int32_t along = axis == 0 ? i : (axis == 1 ? j : k);
    const int32_t count = axis == 0 ? nodeX : (axis == 1 ? nodeY : nodeZ);
    auto neighbour = [&](int32_t step) {
        const int32_t next = along + step;
        if (next < 0 || next >= count) {
            return p;
        }
        const int32_t a = axis == 0 ? next : i;
        const int32_t b = axis == 1 ? next : j;
        const int32_t c = axis == 2 ? next : k;
        const int64_t other = NodeAt(a, b, c, nodeX, nodeY);
        if ((p < 0.0f && OnNodeGridSide(a, b, c, nodeX, nodeY, nodeZ)) ||
            (nodeMask != nullptr && nodeMask[other] != 0) ||
            (colliders &&
             ReachAroundNode(colliderDistance, a, b, c, nx, ny, nz).mean < 0.12f * dx)) {
            return p;
        }
        return in[other];
    };
    const float smoothed = 0.25f * neighbour(-1) + 0.5f * p + 0.25f * neighbour(1);

    float a =
        1.0f - Smoothstep01(Clamp01(HorizontalSpeedAtNode(u, v, i, j, k, nx, ny, nz) * speedScale));
    if (w != nullptr) {
        const float wf = w[WFaceAt(ClampIndex(i, nx), ClampIndex(j, ny), k < nz ? k : nz, nx, ny)];
        a *= 1.0f - Clamp01((fabsf(wf) - 24.0f * dx) / (24.0f * dx));
    }
    a *= strength;
    const bool nearSide = (axis == 0 && (j < 3 || j >= nodeY - 3)) ||
                          (axis == 1 && (i < 3 || i >= nodeX - 3)) || (axis != 2 && nearColliders);
    if (borderSmoothing > 0.0f && nearSide) {
        a = fmaxf(a, ClampRange(0.9f * borderSmoothing, 0.0f, 0.95f));
    }
    if (axis != 2 && i >= 1 && i <= nodeX - 2 && j >= 1 && j <= nodeY - 2 && k >= 1 &&
        k <= nodeZ - 2 && !nearColliders) {
        auto value = [&](int32_t a2, int32_t b2, int32_t c2) {
            return in[NodeAt(a2, b2, c2, nodeX, nodeY)];
        };
        const float gx = value(i + 1, j, k) - value(i - 1, j, k);
        const float gy = value(i, j + 1, k) - value(i, j - 1, k);
        const float gz = value(i, j, k + 1) - value(i, j, k - 1);
        const float slope = sqrtf(gx * gx + gy * gy) / (fabsf(gz) + 0.00001f);
        a *= 1.0f - ClampRange((slope - 0.45f) / 0.55f, 0.0f, 0.9f);
    }
    if (axis == 2) {
        const float c = colliders ? Clamp01((0.8f * dx - A) / (0.8f * dx)) : 0.0f;
        const float b = 1.0f - Clamp01(float(k) / 2.0f);
        const float m = fmaxf(b, c);
        a *= 1.0f - 0.45f * m;
        if (p < 0.0f && smoothed > p && m > 0.0f) {
            a *= 1.0f - 0.85f * m;
        }
    }
    out[node] = p + a * (smoothed - p);
}

__global__ void kStabilizePhi(int nodeX, int nodeY, int nodeZ, float dx, float speedLimit,
                              bool enabled, const unsigned char* nodeMask, const float* u,
                              const float* v, float* phi, float* previousPhi) {
    const GridPoint at = ThreadPoint();
    const int32_t i = at.i, j = at.j, k = at.k;
    if (i >= nodeX || j >= nodeY || k >= nodeZ) {
        return;
    }
    const int64_t node = NodeAt(i, j, k, nodeX, nodeY);
    const float p = phi[node];
    if (!(speedLimit > 0.0f) || (nodeMask != nullptr && nodeMask[node] != 0) || !enabled) {
        previousPhi[node] = p;
        return;
    }
    const float q = previousPhi[node];
    if (!(fabsf(p - q) < 0.35f * dx)) {
        previousPhi[node] = p;
        return;
    }
    const float s = HorizontalSpeedAtNode(u, v, i, j, k, nodeX - 1, nodeY - 1, nodeZ - 1);
    if (!(s < 2.0f * speedLimit)) {
        previousPhi[node] = p;
        return;
    }
    const float f = 0.2f * (1.0f - Smoothstep01((s - speedLimit) / speedLimit));
    const float blended = p + f * (q - p);
    phi[node] = blended;
    previousPhi[node] = blended;
}

__global__ void kEmitGridEdgeVertices(int nx, int ny, int nz, float dx, float inverseDx, float ox,
                                      float oy, float oz, const float* phi,
                                      const unsigned char* rowFlags, const float* u, const float* v,
                                      const float* w, bool colliders, int triangleCount,
                                      const ColliderTri* triangles, const float* colliderDistance,
                                      const unsigned int* cellTriStart, const int* cellTris,
                                      const unsigned char* nodeMask, int capacity,
                                      int* vertexCounter, int* edgeIndex, Vec3* positions,
                                      Vec3* normals, Vec3* velocities) {
    const GridPoint at = ThreadPoint();
    const int32_t i = at.i, j = at.j, k = at.k;
    if (i > nx || j > ny || k > nz) {
        return;
    }
    auto flagged = [&](int32_t row, int32_t slice) {
        return row >= 0 && row < ny && slice >= 0 && slice < nz &&
               rowFlags[int64_t(slice) * ny + row] != 0;
    };
    if (!flagged(j, k) && !flagged(j - 1, k) && !flagged(j, k - 1) && !flagged(j - 1, k - 1)) {
        return;
    }
    const int32_t nodeX = nx + 1, nodeY = ny + 1, nodeZ = nz + 1;
    const int64_t node = NodeAt(i, j, k, nodeX, nodeY);
    const float p0 = phi[node];
    const Vec3 origin(ox, oy, oz);
    const Vec3 here(ox + float(i) * dx, oy + float(j) * dx, oz + float(k) * dx);
    const ColliderSet set{triangleCount, triangles, cellTriStart, cellTris};
    const int64_t ownCell =
        CellAt(i < nx ? i : nx - 1, j < ny ? j : ny - 1, k < nz ? k : nz - 1, nx, ny);
    const bool nearCollider = colliders && set.HasLists() && colliderDistance != nullptr &&
                              colliderDistance[ownCell] < 1.35f * dx;

    for (int32_t axis = 0; axis < 3; ++axis) {
        int* const slotOut = &edgeIndex[node * 3 + axis];
        *slotOut = -1;
        const int32_t a = i + (axis == 0), b = j + (axis == 1), c = k + (axis == 2);
        if (a > nx || b > ny || c > nz) {
            continue;
        }
        const int64_t otherNode = NodeAt(a, b, c, nodeX, nodeY);
        float p1 = phi[otherNode];
        if ((p0 < 0.0f) == (p1 < 0.0f)) {
            continue;
        }
        const int slot = atomicAdd(vertexCounter, 1);
        if (slot >= capacity) {
            continue;
        }
        const Vec3 g0 = PhiGradient(phi, i, j, k, nodeX, nodeY, nodeZ);
        const Vec3 g1 = PhiGradient(phi, a, b, c, nodeX, nodeY, nodeZ);
        if (axis == 2 && p0 < 0.0f && nodeMask != nullptr && nodeMask[otherNode] != 0) {
            p1 = fmaxf(p1, dx);
        }
        float t = fabsf(p1 - p0) <= 0.000001f ? 0.5f : -p0 / (p1 - p0);
        t = ClampRange(t, 0.0001f, 0.9999f);
        const Vec3 there(ox + float(a) * dx, oy + float(b) * dx, oz + float(c) * dx);

        bool forced = false;
        Vec3 wallNormal;
        if (nearCollider) {
            // The crossing must not lie beyond the collider surface between
            // the inside end I and the outside end O.
            const bool insideHere = p0 < 0.0f;
            const Vec3 inside = insideHere ? here : there;
            const Vec3 outside = insideHere ? there : here;
            bool hit = false;
            SegmentCrossing nearest;
            for (unsigned int e = cellTriStart[ownCell]; e < cellTriStart[ownCell + 1]; ++e) {
                const int index = cellTris[e];
                if (index < 0 || index >= triangleCount) {
                    continue;
                }
                SegmentCrossing crossing;
                if (SegmentBoxTouchesTriangle(inside, outside, triangles[index]) &&
                    CrossSegmentTriangle(inside, outside, triangles[index], -0.0001f, 1.0001f,
                                         crossing) &&
                    (!hit || crossing.t < nearest.t)) {
                    nearest = crossing;
                    hit = true;
                }
            }
            if (hit) {
                const float hitT = Clamp01(nearest.t);
                const float facing = Dot((outside - inside) * (1.0f / dx), nearest.normal);
                const float snapT =
                    ClampRange(hitT - 0.05f / fmaxf(0.25f, fabsf(facing)), 0.0001f, 0.9999f);
                const float fromInside = insideHere ? t : 1.0f - t;
                const int64_t outsideNode = insideHere ? otherNode : node;
                forced = nodeMask != nullptr && nodeMask[outsideNode] != 0 &&
                         snapT - fromInside <= c_tune[kSnapGap];
                if (fromInside > snapT || forced) {
                    t = insideHere ? snapT : 1.0f - snapT;
                }
                wallNormal = facing >= 0.0f ? nearest.normal : -nearest.normal;
            }
        }

        const Vec3 position = here + (there - here) * t;
        Vec3 normal = NormalisedOr(g0 + (g1 - g0) * t, Vec3(0.0f, 0.0f, 1.0f), 0.0f);
        if (forced) {
            normal = NormalisedOr(wallNormal * 0.65f + normal * 0.35f, normal, 0.0f);
        }
        const FaceStencils stencils(nx, ny, nz, (position - origin) * inverseDx);
        positions[slot] = position;
        normals[slot] = normal;
        velocities[slot] = stencils.Sample(u, v, w);
        *slotOut = slot;
    }
}

__global__ void kMarchingCubesIndexed(int nx, int ny, int nz, const float* phi,
                                      const unsigned char* rowFlags, const int* edgeIndex,
                                      int capacity, int* indexCounter, unsigned int* indices) {
    const GridPoint at = ThreadPoint();
    const int32_t i = at.i, j = at.j, k = at.k;
    if (!InsideCells(i, j, k, nx, ny, nz) || rowFlags[int64_t(k) * ny + j] == 0) {
        return;
    }
    const int32_t nodeX = nx + 1, nodeY = ny + 1;
    const int32_t cornerOffsets[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    int64_t corners[8];
    int caseIndex = 0;
    for (int corner = 0; corner < 8; ++corner) {
        corners[corner] = NodeAt(i + cornerOffsets[corner][0], j + cornerOffsets[corner][1],
                                 k + cornerOffsets[corner][2], nodeX, nodeY);
        if (phi[corners[corner]] < 0.0f) {
            caseIndex |= 1 << corner;
        }
    }
    if (caseIndex == 0 || caseIndex == 255) {
        return;
    }
    // The corner whose edge slot holds each cell edge, and that edge's axis.
    const int edgeCorner[12] = {0, 1, 3, 0, 4, 5, 7, 4, 0, 1, 2, 3};
    const int edgeAxis[12] = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2};
    int vertexOfEdge[12];
    const unsigned int crossed = edgeTable[caseIndex];
    for (int e = 0; e < 12; ++e) {
        vertexOfEdge[e] =
            (crossed >> e) & 1u ? edgeIndex[corners[edgeCorner[e]] * 3 + edgeAxis[e]] : -1;
    }
    const int* triangles = triangleTable[caseIndex];
    for (int t = 0; t < 15 && triangles[t] >= 0; t += 3) {
        const int slot = atomicAdd(indexCounter, 3);
        if (slot + 2 >= capacity) {
            return;
        }
        const int a = vertexOfEdge[triangles[t]];
        const int b = vertexOfEdge[triangles[t + 1]];
        const int c = vertexOfEdge[triangles[t + 2]];
        const bool complete = a >= 0 && b >= 0 && c >= 0;
        // The table's winding is swapped so that triangles face out of the
        // liquid, toward increasing phi.
        indices[slot] = complete ? unsigned(a) : 0u;
        indices[slot + 1] = complete ? unsigned(c) : 0u;
        indices[slot + 2] = complete ? unsigned(b) : 0u;
    }
}

__global__ void kWallConformVerts(int vertexCount, Vec3* positions, Vec3* normals, int nx, int ny,
                                  int nz, float dx, float, float ox, float oy, float oz,
                                  int triangleCount, const ColliderTri* triangles,
                                  const unsigned int* cellTriStart, const int* cellTris,
                                  bool viscousFilm) {
    const uint64_t vertex = ThreadItem();
    if (vertex >= uint64_t(vertexCount)) {
        return;
    }
    const float reach = c_tune[kWallReach] * dx;
    if (!(reach > 0.0f)) {
        return;
    }
    Vec3 p = positions[vertex];
    const GridShape grid{nx, ny, nz, dx, Vec3(ox, oy, oz)};
    const int64_t cell = CellIndexInside(grid, p);
    if (cell < 0 || cellTriStart[cell] == cellTriStart[cell + 1]) {
        return;
    }
    bool found = false;
    float best = reach * reach;
    Vec3 closest, normal;
    for (unsigned int e = cellTriStart[cell]; e < cellTriStart[cell + 1]; ++e) {
        const int index = cellTris[e];
        if (index < 0 || index >= triangleCount) {
            continue;
        }
        const ColliderTri& t = triangles[index];
        const Vec3 q = ClosestPointOnTriangle(p, t.a, t.b, t.c);
        const Vec3 d = q - p;
        const float d2 = Dot(d, d);
        const Vec3 n = Cross(t.b - t.a, t.c - t.a);
        const float length = Length(n);
        if (d2 < best && length > 1e-8f) {
            best = d2;
            closest = q;
            normal = n / length;
            found = true;
        }
    }
    if (!found) {
        return;
    }
    Vec3 N = normals[vertex];
    const float distance = sqrtf(best);
    const float half = 0.5f * reach;
    float weight = 1.0f - Smoothstep01((distance - half) / half);
    if (distance > 0.5f * dx) {
        weight *= Clamp01(2.0f * (-0.2f - Dot(normal, N)));
    } else if (viscousFilm) {
        weight *= Clamp01((0.5f - Dot(normal, N)) / 0.3f);
    }
    if (!(weight > 0.0f)) {
        return;
    }
    const Vec3 target = closest - normal * (c_tune[kWallOverlap] * dx);
    p = p + (target - p) * weight;
    const Vec3 bent = N * (1.0f - weight) - normal * weight;
    const float bentLength = Length(bent);
    if (bentLength > 0.000001f) {
        N = bent / bentLength;
    }
    positions[vertex] = p;
    normals[vertex] = N;
}

int UploadMeshTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadMeshTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

int ReadMarchingCubesTables(MarchingCubesTables& out) {
    cudaError_t result = cudaMemcpyFromSymbol(out.edgeTable, edgeTable, sizeof(out.edgeTable));
    if (result == cudaSuccess) {
        result = cudaMemcpyFromSymbol(out.triangleTable, triangleTable, sizeof(out.triangleTable));
    }
    if (result == cudaSuccess) {
        result =
            cudaMemcpyFromSymbol(out.edgeToVertices, edgeToVertices, sizeof(out.edgeToVertices));
    }
    return int(result);
}

namespace {

bool Launched() {
    return cudaGetLastError() == cudaSuccess;
}

// The collider arrays of the backend as the kernels take them.
ColliderSet BackendColliderSet(const GpuBackend& b) {
    return ColliderSet{b.colliderTriCount, b.colliderTris, b.cellTriStart,
                       reinterpret_cast<const int*>(b.cellTris)};
}

dim3 NodeGrid(const GpuBackend& b) {
    return FaceNodeGrid(b.nx, b.ny, b.nz);
}

}  // namespace

bool QueueClearMeshSplat(GpuBackend& b, uint8_t* nodeMask) {
    const uint64_t items = b.nodeCount > b.rowCount ? b.nodeCount : b.rowCount;
    DF_LAUNCH(kClearMeshSplat, ItemGrid(items), ItemBlock(), 0, b.stream)
    (b.nodeCount, b.rowCount, b.splatW, b.splatX, b.splatY, b.splatZ, b.rowFlags, nodeMask,
     b.meshCounters);
    return Launched();
}

bool QueueSplatPoints(GpuBackend& b, const float3* points, int32_t count, float splatRadius,
                      cudaStream_t stream) {
    if (count < 1) {
        return true;
    }
    const float r2 = splatRadius * splatRadius;
    DF_LAUNCH(kZhuBridsonSplat<float3>, ItemGrid(uint64_t(count)), ItemBlock(), 0, stream)
    (count, points, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z, r2,
     1.0f / r2, false, 0.0f, 0, nullptr, nullptr, nullptr, b.splatW, b.splatX, b.splatY, b.splatZ,
     b.rowFlags, nullptr);
    return Launched();
}

bool QueueSplatParticles(GpuBackend& b, int32_t count, float splatRadius, bool colliders,
                         float passThrough, uint8_t* nodeMask) {
    if (count < 1) {
        return true;
    }
    const float r2 = splatRadius * splatRadius;
    const ColliderSet set = BackendColliderSet(b);
    DF_LAUNCH(kZhuBridsonSplat<Particle>, ItemGrid(uint64_t(count)), ItemBlock(), 0, b.stream)
    (count, b.particles, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z,
     r2, 1.0f / r2, colliders, passThrough, set.triangleCount, set.triangles, set.listStart,
     set.listEntries, b.splatW, b.splatX, b.splatY, b.splatZ, b.rowFlags, nodeMask);
    return Launched();
}

bool QueuePhiFromWeights(GpuBackend& b, const PhiFromWeights& params, cudaStream_t stream) {
    DF_LAUNCH(kComputePhiFromWeights, NodeGrid(b), GridBlock(), 0, stream)
    (b.nx + 1, b.ny + 1, b.nz + 1, b.dx, b.origin.x, b.origin.y, b.origin.z, params.particleRadius,
     params.speedScale, params.filmBias, params.borderSmoothing, params.colliders,
     params.colliders ? b.colliderDist : nullptr, params.withVelocities ? b.u : nullptr,
     params.withVelocities ? b.v : nullptr, b.splatW, b.splatX, b.splatY, b.splatZ, params.nodeMask,
     b.phi);
    return Launched();
}

bool QueueMarkFilmTarget(GpuBackend& b) {
    DF_LAUNCH(kMarkFilmTarget, NodeGrid(b), GridBlock(), 0, b.stream)
    (b.nx + 1, b.ny + 1, b.nz + 1, b.dx, b.colliderDist, b.splatW, b.splatX);
    return Launched();
}

bool QueueApplyFilmTarget(GpuBackend& b) {
    DF_LAUNCH(kApplyFilmTarget, ItemGrid(b.nodeCount), ItemBlock(), 0, b.stream)
    (b.nodeCount, b.splatX, b.phi);
    return Launched();
}

bool QueueCloseDomainBoundary(GpuBackend& b) {
    DF_LAUNCH(kCloseDomainBoundary, NodeGrid(b), GridBlock(), 0, b.stream)
    (b.nx + 1, b.ny + 1, b.nz + 1, b.dx, b.phi);
    return Launched();
}

Leveling LevelingFor(float stillLeveling, int32_t viscousRounds) {
    const float h = viscousRounds <= 0 ? ClampRange(stillLeveling, 0.0f, 5.0f) : 0.0f;
    Leveling leveling;
    leveling.iterations = int32_t(ClampRange(float(std::lround(2.4f * h + 2.0f)), 2.0f, 14.0f));
    leveling.strength = h == 0.0f ? 0.0f : fminf(0.55f + 0.3f * fminf(h, 1.25f), 0.92f);
    return leveling;
}

bool QueueSmoothingStage(GpuBackend& b, const SmoothingStage& stage) {
    const int32_t nodeX = b.nx + 1, nodeY = b.ny + 1, nodeZ = b.nz + 1;
    const float dx = b.dx;
    const bool colliders = b.collidersPresent != 0;
    const float border = ClampRange(stage.borderSmoothing, 0.0f, 1.0f);
    // Each pass reads `current` and writes the other buffer; the two then
    // change roles, so no pass copies.
    float* current = b.phi;
    float* other = b.splatW;
    auto swap = [&] {
        float* held = current;
        current = other;
        other = held;
    };
    auto smooth = [&](bool wallOnly) {
        DF_LAUNCH(kSmoothPhi, NodeGrid(b), GridBlock(), 0, b.stream)
        (nodeX, nodeY, nodeZ, dx, colliders, b.colliderDist, stage.nodeMask, current, other,
         wallOnly);
        swap();
    };
    auto separable = [&](int axis, float strength, bool borderPass) {
        DF_LAUNCH(kSmoothPhi1DSeparable, NodeGrid(b), GridBlock(), 0, b.stream)
        (nodeX, nodeY, nodeZ, axis, dx, 3.0f * dx, 1.0f / (6.0f * dx), strength, border, borderPass,
         colliders, b.colliderDist, stage.nodeMask, b.u, b.v, b.w, current, other);
        swap();
    };
    const int32_t rounds = stage.viscousRounds > 0 ? stage.viscousRounds : 0;
    for (int32_t pass = 0; pass < rounds + 2; ++pass) {
        smooth(true);
    }
    for (int32_t pass = 0; pass < rounds; ++pass) {
        smooth(false);
    }
    const Leveling leveling = LevelingFor(stage.stillLeveling, stage.viscousRounds);
    for (int32_t iteration = 0; iteration < leveling.iterations; ++iteration) {
        separable(0, leveling.strength, false);
        separable(1, leveling.strength, false);
        if (iteration < 3) {
            separable(2, leveling.strength, false);
        }
    }
    if (border > 0.0f) {
        for (int32_t iteration = 0; iteration < 2; ++iteration) {
            separable(0, leveling.strength, true);
            separable(1, leveling.strength, true);
        }
    }
    if (current != b.phi) {
        b.splatW = b.phi;
        b.phi = current;
    }
    return Launched();
}

bool QueueStabilizePhi(GpuBackend& b, bool enabled, const uint8_t* nodeMask) {
    DF_LAUNCH(kStabilizePhi, NodeGrid(b), GridBlock(), 0, b.stream)
    (b.nx + 1, b.ny + 1, b.nz + 1, b.dx, 1.2f * b.dx, enabled, nodeMask, b.u, b.v, b.phi,
     b.phiPrev);
    return Launched();
}

bool QueueMeshExtraction(GpuBackend& b, bool colliders, const uint8_t* nodeMask) {
    const ColliderSet set = BackendColliderSet(b);
    DF_LAUNCH(kEmitGridEdgeVertices, NodeGrid(b), GridBlock(), 0, b.stream)
    (b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z, b.phi, b.rowFlags,
     b.u, b.v, b.w, colliders, set.triangleCount, set.triangles, b.colliderDist, set.listStart,
     set.listEntries, nodeMask, b.meshCapacity, &b.meshCounters[0], b.edgeIndex, b.meshPositions,
     b.meshNormals, b.meshVelocities);
    DF_LAUNCH(kMarchingCubesIndexed, CellGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
    (b.nx, b.ny, b.nz, b.phi, b.rowFlags, b.edgeIndex, b.meshCapacity, &b.meshCounters[1],
     b.meshIndices);
    return Launched();
}

// The pressure module's face kernel; the grid rebuild runs it once.
__global__ void kEnforceSolidFaces(int nx, int ny, int nz, bool closedX, bool closedY,
                                   bool closedBottom, bool closedTop, bool hasColliders, float dx,
                                   const float* colliderDistance,
                                   const unsigned long long* nearestTriangle, int triangleCount,
                                   const ColliderTri* triangles, const unsigned char* flags,
                                   const Vec3* colliderVelocity, float* u, float* v, float* w);

bool QueueEnforceSolidFaces(GpuBackend& b, bool closedX, bool closedY, bool closedBottom,
                            bool closedTop) {
    DF_LAUNCH(kEnforceSolidFaces, NodeGrid(b), GridBlock(), 0, b.stream)
    (b.nx, b.ny, b.nz, closedX, closedY, closedBottom, closedTop, b.colliderTriCount > 0, b.dx,
     b.colliderDist, reinterpret_cast<const unsigned long long*>(b.nearestTriKey),
     b.colliderTriCount, b.colliderTris, b.cellType, b.colliderVel, b.u, b.v, b.w);
    return Launched();
}

bool QueueWallConform(GpuBackend& b, int32_t vertexCount, bool viscousFilm) {
    if (vertexCount < 1) {
        return true;
    }
    const ColliderSet set = BackendColliderSet(b);
    DF_LAUNCH(kWallConformVerts, ItemGrid(uint64_t(vertexCount)), ItemBlock(), 0, b.stream)
    (vertexCount, b.meshPositions, b.meshNormals, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x,
     b.origin.y, b.origin.z, set.triangleCount, set.triangles, set.listStart, set.listEntries,
     viscousFilm);
    return Launched();
}

}  // namespace df
