// Forward kinematics, posture of a joint position and the singularity test.
#include <cmath>

#include "posekit/kinematics_kvz.h"

namespace mathcore {

namespace {

// Below about sin 2.5 degrees a wrist or elbow counts as stretched.
constexpr double kSingularSine = 0.0436193873653363;

}  // namespace

void KinematicsKVZ::doFK(const Joint& joint, TransMatrix& pose, unsigned long from, unsigned long to) {
    if (from > 6 || to > 6) return;  // beyond the DH table: nothing to give
    // The DH link transform Rz(theta) Tz(d) Tx(a) Rx(alpha), entry by entry as
    // TransMatrix builds it, with the alpha sines taken from the cache, and
    // each product formed as TransMatrix::rightMultiply forms it, so the
    // result is bit for bit that of the plain chain.
    auto link = [&](unsigned long k, TransMatrix& out) {
        if (k == 0) {
            out = base_frame_;
            return;
        }
        const DH& dh = dh_[k];
        const double theta = joint[k - 1] + dh.offset;
        const double ct = std::cos(theta);
        const double st = std::sin(theta);
        const double ca = alpha_cos_[k];
        const double sa = alpha_sin_[k];
        double (&r)[3][3] = out.rotation.m;
        r[0][0] = ct;
        r[0][1] = -st * ca;
        r[0][2] = st * sa;
        r[1][0] = st;
        r[1][1] = ct * ca;
        r[1][2] = -ct * sa;
        r[2][0] = 0;
        r[2][1] = sa;
        r[2][2] = ca;
        out.translation = Point{dh.a * ct, dh.a * st, dh.d};
    };
    TransMatrix chain[2];
    int current = 0;
    link(from, chain[current]);
    for (unsigned long k = from + 1; k <= to; ++k) {
        TransMatrix next;
        link(k, next);
        const double (&a)[3][3] = chain[current].rotation.m;
        const Point& pa = chain[current].translation;
        const double (&b)[3][3] = next.rotation.m;
        const Point& pb = next.translation;
        TransMatrix& product = chain[1 - current];
        double (&c)[3][3] = product.rotation.m;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
        product.translation = Point{a[0][0] * pb.x + a[0][1] * pb.y + a[0][2] * pb.z + pa.x,
                                    a[1][0] * pb.x + a[1][1] * pb.y + a[1][2] * pb.z + pa.y,
                                    a[2][0] * pb.x + a[2][1] * pb.y + a[2][2] * pb.z + pa.z};
        current = 1 - current;
    }
    pose = chain[current];
}

void KinematicsKVZ::doFK(const Joint& joint, PoseEuler& pose, unsigned long from, unsigned long to) {
    if (from > 6 || to > 6) return;
    TransMatrix t;
    doFK(joint, t, from, to);
    t.convertToPoseEuler(pose);
}

void KinematicsKVZ::doFK(const Joint& joint, PoseQuaternion& pose, unsigned long from, unsigned long to) {
    if (from > 6 || to > 6) return;
    TransMatrix t;
    doFK(joint, t, from, to);
    t.convertToPoseQuaternion(pose);
}

Posture KinematicsKVZ::getPostureByJoint(const Joint& joint, double /*tol*/) {
    TransMatrix t;
    doFK(joint, t, 1, 3);
    const Point p = t.translation;
    doFK(joint, t, 1, 2);
    Point z;
    t.rotation.getVectorA(z);
    Point zxp;
    z.crossProduct(p, zxp);
    Posture posture;
    posture.arm = Point{0, 0, 1}.dotProduct(zxp) >= 0 ? 1 : -1;
    doFK(joint, t, 3, 4);
    posture.elbow = t.translation.y >= 0 ? -1 : 1;
    doFK(joint, t, 5, 6);
    posture.wrist = t.translation.x >= 0 ? -1 : 1;
    posture.flip = flip_;
    return posture;
}

bool KinematicsKVZ::nearSingularPosition(const Joint& joint) {
    // Each test is written as the condition of a safe position, so a value
    // that is not a number is reported singular.
    if (!(std::fabs(std::sin(joint[4])) >= kSingularSine)) return true;
    if (!(std::fabs(std::sin(joint[2])) >= kSingularSine)) return true;
    const double a2 = dh_[2].a;
    const double a3 = dh_[3].a;
    const double d5 = dh_[5].d;
    const double reach = a2 * std::cos(joint[1]) + a3 * std::cos(joint[1] + joint[2]) +
                         d5 * std::sin(joint[1] + joint[2] + joint[3]);
    return !(std::fabs(reach) >= singularity_threshold_);
}

}  // namespace mathcore
