#pragma once
// Scene-file keys of the application objects whose data is not in named
// parameter blocks: a Line's "splines" (its knots) and a Path Follow warp's
// "pathFollow" (its path node and its classic block by index, "p0" to
// "p14"). The keys' kinds and ranges are declared with the node's other keys
// in SceneSchema; here they are applied to objects and written back.

#include <functional>
#include <map>
#include <string>

#include "host/SceneSchema.h"
#include "platform/max/Max.h"

namespace host {

// The most splines of one Line and knots of one spline that a file may hold.
inline constexpr std::size_t kMostSplines = 1000;
inline constexpr std::size_t kMostKnots = 100000;

// Finds the node a file names (a name or {"nodeId": n}); `found` false when
// there is none.
using NodeLookup = std::function<INode*(const Json& reference, bool& found)>;

// Applies the node entry's "splines" and "pathFollow" keys (checked against
// the schema already) to the node's object; false with a reason when the
// object is not of the class the key belongs to, a list is too long, or the
// path names no node.
bool ApplyShapeKeys(INode* node, const Json& nodeEntry, const NodeLookup& lookup,
                    std::string& error);

// The node key that holds the data of an object of this class ("splines",
// "pathFollow"); empty for classes without one.
std::string ShapeKeyOf(ClassDesc* desc);

// Adds those keys to a saved node entry for a Line or a Path Follow warp;
// nodes are referred to by their ids in `ids`, else by name.
void WriteShapeKeys(Object* object, const std::map<INode*, int>& ids, Json& nodeEntry);

}  // namespace host
