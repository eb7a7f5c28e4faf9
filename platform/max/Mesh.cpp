/*
 * Sizes the mesh arrays and derives normals and bounds from them. Changing the vertex or face
 * count drops the stored normals, so buildNormals has to run again once the geometry is in place.
 * The map queries answer zero or null for an unsupported channel, whereas Map() switches on the
 * channel it is asked for.
 */
#include "platform/max/Mesh.h"

BOOL Mesh::setNumVerts(int n, BOOL keep) {
    if (n < 0)
        return FALSE;
    // Clearing first makes resize fill the array with default elements; with keep set, the
    // elements that still fit retain their values.
    if (!keep)
        verts.clear();
    verts.resize(n);
    normals_.clear();
    return TRUE;
}

BOOL Mesh::setNumFaces(int n, BOOL keep) {
    if (n < 0)
        return FALSE;
    if (!keep)
        faces.clear();
    faces.resize(n);
    normals_.clear();
    return TRUE;
}

void Mesh::setNumMaps(int n, BOOL keep) {
    if (n < 0 || n > kMaxMaps)
        return;
    if (!keep)
        maps_.clear();
    maps_.resize(n);
}

void Mesh::setMapSupport(int channel, BOOL support) {
    if (channel < 0 || channel >= kMaxMaps)
        return;
    // Growing keeps the existing channels: asking for channel 5 when there are two makes six, with
    // 2 to 4 left unsupported.
    if (channel >= getNumMaps())
        setNumMaps(channel + 1, TRUE);
    MeshMap& map = maps_[channel];
    map.supported = support != FALSE;
    if (map.supported) {
        // Matches the face count at this moment. A later setNumFaces does not touch tf, so set the
        // face count first.
        map.tf.resize(faces.size());
    } else {
        map.tv.clear();
        map.tf.clear();
    }
}

BOOL Mesh::mapSupport(int channel) const {
    return channel >= 0 && channel < getNumMaps() && maps_[channel].supported ? TRUE : FALSE;
}

void Mesh::setNumMapVerts(int channel, int n, BOOL keep) {
    MeshMap& map = Map(channel);
    if (!keep)
        map.tv.clear();
    map.tv.resize(n);
}

void Mesh::setNumMapFaces(int channel, int n, BOOL keep) {
    MeshMap& map = Map(channel);
    if (!keep)
        map.tf.clear();
    map.tf.resize(n);
}

int Mesh::getNumMapVerts(int channel) const {
    return mapSupport(channel) ? static_cast<int>(maps_[channel].tv.size()) : 0;
}

UVVert* Mesh::mapVerts(int channel) {
    return mapSupport(channel) ? maps_[channel].tv.data() : nullptr;
}

TVFace* Mesh::mapFaces(int channel) {
    return mapSupport(channel) ? maps_[channel].tf.data() : nullptr;
}

void Mesh::setMapVert(int channel, int i, const UVVert& v) {
    if (mapSupport(channel) && i >= 0 && i < getNumMapVerts(channel))
        maps_[channel].tv[i] = v;
}

// An out-of-range channel is clamped, so 120 yields channel 99. The reference is valid until the
// number of channels changes.
MeshMap& Mesh::Map(int channel) {
    if (channel < 0)
        channel = 0;
    if (channel >= kMaxMaps)
        channel = kMaxMaps - 1;
    if (!mapSupport(channel))
        setMapSupport(channel, TRUE);
    return maps_[channel];
}

// Indices are not checked here, unlike in buildNormals. A triangle without area yields a zero
// vector.
Point3 Mesh::getFaceNormal(int face) const {
    const Face& f = faces[face];
    Point3 n = CrossProd(verts[f.v[1]] - verts[f.v[0]], verts[f.v[2]] - verts[f.v[0]]);
    return n.Normalize();
}

void Mesh::buildNormals() {
    normals_.assign(verts.size(), Point3(0.f, 0.f, 0.f));
    for (const Face& f : faces) {
        // A face with an index past the vertices is left out, and the remaining faces still
        // contribute.
        if (f.v[0] >= verts.size() || f.v[1] >= verts.size() || f.v[2] >= verts.size())
            continue;
        // The cross product's length is twice the area: larger faces weigh more.
        Point3 n = CrossProd(verts[f.v[1]] - verts[f.v[0]], verts[f.v[2]] - verts[f.v[0]]);
        for (DWORD v : f.v)
            normals_[v] += n;
    }
    // Vertices that no counted face uses keep a zero normal.
    for (Point3& n : normals_)
        n = n.Normalize();
}

void Mesh::InvalidateGeomCache() {
    normals_.clear();
    ++geomGeneration_;
}

void Mesh::InvalidateTopologyCache() {
    normals_.clear();
}

Box3 Mesh::getBoundingBox(Matrix3* tm) const {
    Box3 box;
    // Each vertex is transformed before the box grows, which fits tighter than transforming a
    // finished box. A mesh without vertices returns an empty box.
    for (const Point3& p : verts)
        box += tm ? p * *tm : p;
    return box;
}

void Mesh::FreeAll() {
    verts.clear();
    faces.clear();
    maps_.assign(2, MeshMap());
    normals_.clear();
}
