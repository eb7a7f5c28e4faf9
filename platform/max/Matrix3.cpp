/*
 * Does the arithmetic of row-vector transforms and quaternions: building, chaining, inverting,
 * converting, blending and splitting them. Matrix products rest on the two transform methods: rows
 * 0 to 2 pass through as directions, row 3 as a point, and the rotate and Pre methods are such
 * products with a freshly built matrix. decomp_affine strips scale and mirroring from the rows
 * before the quaternion is extracted, and ComposeMatrix rebuilds the matrix from the parts. Angles
 * are in radians.
 */
#include "platform/max/Matrix3.h"

const Point3 Point3::Origin(0.f, 0.f, 0.f);

void Matrix3::IdentityMatrix() {
    rows_[0] = {1.f, 0.f, 0.f};
    rows_[1] = {0.f, 1.f, 0.f};
    rows_[2] = {0.f, 0.f, 1.f};
    rows_[3] = {0.f, 0.f, 0.f};
}

void Matrix3::Zero() {
    for (auto& row : rows_)
        row = {0.f, 0.f, 0.f};
}

bool Matrix3::IsIdentity() const {
    return Equals(Matrix3(), 0.f);
}

// Multiplies columns, so the scale acts after the existing transform. Without transToo the
// translation stays put, unlike a product with ScaleMatrix(s), which would scale it as well.
void Matrix3::Scale(const Point3& s, bool transToo) {
    for (int i = 0; i < (transToo ? 4 : 3); ++i)
        rows_[i] = {rows_[i].x * s.x, rows_[i].y * s.y, rows_[i].z * s.z};
}

void Matrix3::RotateX(float angle) {
    *this = *this * RotateXMatrix(angle);
}
void Matrix3::RotateY(float angle) {
    *this = *this * RotateYMatrix(angle);
}
void Matrix3::RotateZ(float angle) {
    *this = *this * RotateZMatrix(angle);
}
// Row 3 becomes the image of p under this matrix; the axis rows stay as they are. With a scale of
// 2, prepending (1, 0, 0) moves the translation by (2, 0, 0).
void Matrix3::PreTranslate(const Point3& p) {
    *this = TransMatrix(p) * *this;
}
void Matrix3::PreRotateZ(float angle) {
    *this = RotateZMatrix(angle) * *this;
}
void Matrix3::PreScale(const Point3& s) {
    *this = ScaleMatrix(s) * *this;
}

Point3 Matrix3::PointTransform(const Point3& p) const {
    return rows_[0] * p.x + rows_[1] * p.y + rows_[2] * p.z + rows_[3];
}

Point3 Matrix3::VectorTransform(const Point3& v) const {
    return rows_[0] * v.x + rows_[1] * v.y + rows_[2] * v.z;
}

Matrix3 Matrix3::operator*(const Matrix3& o) const {
    Matrix3 r(false);
    for (int i = 0; i < 3; ++i)
        r.rows_[i] = o.VectorTransform(rows_[i]);
    r.rows_[3] = o.PointTransform(rows_[3]);
    return r;
}

bool Matrix3::operator==(const Matrix3& o) const {
    return Equals(o, 0.f);
}

// The tolerance is absolute and per element, and a difference equal to epsilon passes, so epsilon
// 0 asks for equal values.
bool Matrix3::Equals(const Matrix3& o, float epsilon) const {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(rows_[i][j] - o.rows_[i][j]) > epsilon)
                return false;
    return true;
}

float Matrix3::Determinant() const {
    return DotProd(rows_[0], CrossProd(rows_[1], rows_[2]));
}

// A determinant of exactly 0 yields identity, so callers get no failure signal.
Matrix3 Inverse(const Matrix3& m) {
    float det = m.Determinant();
    if (det == 0.f)
        return Matrix3();
    // Rows of the inverse's 3x3 part are the columns of the adjugate over det.
    Point3 c0 = CrossProd(m[1], m[2]) / det;
    Point3 c1 = CrossProd(m[2], m[0]) / det;
    Point3 c2 = CrossProd(m[0], m[1]) / det;
    Matrix3 inv(false);
    inv[0] = {c0.x, c1.x, c2.x};
    inv[1] = {c0.y, c1.y, c2.y};
    inv[2] = {c0.z, c1.z, c2.z};
    // Needs rows 0 to 2 finished, as it sends the negated translation through them. Scale 2 with
    // translation (4, 0, 0) inverts to scale 0.5 with translation (-2, 0, 0).
    inv[3] = -inv.VectorTransform(m[3]);
    return inv;
}

Matrix3 TransMatrix(const Point3& p) {
    Matrix3 m;
    m.SetTrans(p);
    return m;
}

Matrix3 ScaleMatrix(const Point3& s) {
    Matrix3 m;
    m.Scale(s);
    return m;
}

// A positive angle turns Y towards Z; the Y version turns Z towards X, and the Z version X towards
// Y.
Matrix3 RotateXMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix3({1.f, 0.f, 0.f}, {0.f, c, s}, {0.f, -s, c}, {0.f, 0.f, 0.f});
}

Matrix3 RotateYMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix3({c, 0.f, -s}, {0.f, 1.f, 0.f}, {s, 0.f, c}, {0.f, 0.f, 0.f});
}

Matrix3 RotateZMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix3({c, s, 0.f}, {-s, c, 0.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, 0.f});
}

// Encloses all eight transformed corners, since a rotation can make any of them extreme. A unit
// square side turned 45 degrees about Z grows to about 1.414.
Box3 operator*(const Box3& box, const Matrix3& m) {
    Box3 out;
    if (box.IsEmpty())
        return out;
    for (int i = 0; i < 8; ++i)
        out += box[i] * m;
    return out;
}

Quat::Quat(const Matrix3& m) {
    // Matrix rows are the rotated axes; this is the transpose of the column form.
    float m00 = m[0].x, m01 = m[1].x, m02 = m[2].x;
    float m10 = m[0].y, m11 = m[1].y, m12 = m[2].y;
    float m20 = m[0].z, m21 = m[1].z, m22 = m[2].z;
    float trace = m00 + m11 + m22;
    // Each branch takes its root from a component that is not small, keeping the division by s
    // stable. A half turn about X has diagonal (1, -1, -1) and trace -1, so the second branch
    // gives s = 4, x = 1, w = 0.
    if (trace > 0.f) {
        float s = std::sqrt(trace + 1.f) * 2.f;
        w = 0.25f * s;
        x = (m21 - m12) / s;
        y = (m02 - m20) / s;
        z = (m10 - m01) / s;
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.f + m00 - m11 - m22) * 2.f;
        w = (m21 - m12) / s;
        x = 0.25f * s;
        y = (m01 + m10) / s;
        z = (m02 + m20) / s;
    } else if (m11 > m22) {
        float s = std::sqrt(1.f + m11 - m00 - m22) * 2.f;
        w = (m02 - m20) / s;
        x = (m01 + m10) / s;
        y = 0.25f * s;
        z = (m12 + m21) / s;
    } else {
        float s = std::sqrt(1.f + m22 - m00 - m11) * 2.f;
        w = (m10 - m01) / s;
        x = (m02 + m20) / s;
        y = (m12 + m21) / s;
        z = 0.25f * s;
    }
}

// Normalizing first lets a quaternion of any nonzero length give a pure rotation; a zero one gives
// identity.
void Quat::MakeMatrix(Matrix3& m, bool clearTrans) const {
    Quat q = Normalize();
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Column form R, stored transposed as rows.
    m[0] = {1.f - 2.f * (yy + zz), 2.f * (xy + wz), 2.f * (xz - wy)};
    m[1] = {2.f * (xy - wz), 1.f - 2.f * (xx + zz), 2.f * (yz + wx)};
    m[2] = {2.f * (xz + wy), 2.f * (yz - wx), 1.f - 2.f * (xx + yy)};
    if (clearTrans)
        m.NoTrans();
}

Quat Quat::Normalize() const {
    float l = std::sqrt(x * x + y * y + z * z + w * w);
    return l > 0.f ? Quat(x / l, y / l, z / l, w / l) : Quat();
}

// For unit quaternions the product turns by o first, then by this one, the reverse of the matrix
// product's order.
Quat Quat::operator*(const Quat& o) const {
    return Quat(w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
                w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z);
}

Quat Slerp(const Quat& a, const Quat& b0, float t) {
    Quat b = b0;
    float cosine = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A quaternion and its negative are the same rotation, so flipping b takes the shorter arc:
    // from identity to 270 degrees about Z, the blend goes 90 degrees the other way.
    if (cosine < 0.f) {
        b = Quat(-b.x, -b.y, -b.z, -b.w);
        cosine = -cosine;
    }
    float wa = 1.f - t, wb = t;
    // Nearly equal inputs keep linear weights, because sine would approach 0 and rounding could
    // push cosine past 1, outside acos's domain. The final Normalize restores unit length.
    if (cosine < 0.9995f) {
        float angle = std::acos(cosine), sine = std::sin(angle);
        wa = std::sin((1.f - t) * angle) / sine;
        wb = std::sin(t * angle) / sine;
    }
    return Quat(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w)
        .Normalize();
}

Quat QFromAngAxis(float angle, const Point3& axis) {
    Point3 n = axis.Normalize();
    float s = std::sin(angle * 0.5f);
    return Quat(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
}

// Scale is the length of each axis row. A mirror always ends up in k.z: diagonal (-1, 1, 1) splits
// into k = (1, 1, -1) and a half turn about Y.
void decomp_affine(const Matrix3& m, AffineParts* parts) {
    parts->t = m.GetTrans();
    Point3 k(m[0].Length(), m[1].Length(), m[2].Length());
    if (m.Determinant() < 0.f)
        k.z = -k.z;  // keep the rotation proper
    Matrix3 rotation(false);
    for (int i = 0; i < 3; ++i)
        rotation[i] = k[i] != 0.f ? m[i] / k[i] : Point3(0.f, 0.f, 0.f);
    rotation.NoTrans();
    parts->q = Quat(rotation).Normalize();
    parts->k = k;
}

Matrix3 ComposeMatrix(const AffineParts& parts) {
    Matrix3 m;
    parts.q.MakeMatrix(m);
    // Scaling whole rows puts the scale before the rotation, matching how decomp_affine divided
    // them.
    for (int i = 0; i < 3; ++i)
        m[i] = m[i] * parts.k[i];
    m.SetTrans(parts.t);
    return m;
}
