#pragma once

// The arm as an Orocos KDL chain, the independent reference of the dynamics
// tests and benchmarks. Each axis is a fixed segment for the twist and the
// offsets of its modified DH frame followed by a rotating segment that
// carries the link, so the link's inertia is given in its own frame.

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>

namespace inertix_test {

inline KDL::JntArray jnt(const double v[6]) {
    KDL::JntArray a(6);
    for (int i = 0; i < 6; ++i) a(i) = v[i];
    return a;
}

// Twists of the six frames: 0, +90, 0, +90, -90, +90 degrees, exact.
inline KDL::Rotation twistRotation(int axis) {
    static const int kSign[6] = {0, 1, 0, 1, -1, 1};
    const int s = kSign[axis];
    if (s == 0) return KDL::Rotation::Identity();
    return KDL::Rotation(1, 0, 0, 0, 0, -s, 0, s, 0);
}

// Origin of frame axis+1 in frame axis: (d, -r sin alpha, r cos alpha).
inline KDL::Vector frameOrigin(int axis, const double L[5]) {
    const KDL::Vector P[6] = {KDL::Vector(0, 0, 0),     KDL::Vector(L[0], 0, 0),
                              KDL::Vector(L[1], 0, 0),  KDL::Vector(L[2], -L[3], 0),
                              KDL::Vector(0, 0, 0),     KDL::Vector(0, -L[4], 0)};
    return P[axis];
}

// A body of zero mass with first moment h and inertia J about the frame
// origin (the base-parameter model has such links). KDL takes an inertia
// about the centre of mass, so the body is made as the difference of two
// unit masses.
inline KDL::RigidBodyInertia massless(const KDL::Vector& h, double xx, double xy, double xz,
                                      double yy, double yz, double zz) {
    const double cx = h.x(), cy = h.y(), cz = h.z();
    const KDL::RotationalInertia about_com(xx - (cy * cy + cz * cz), yy - (cx * cx + cz * cz),
                                           zz - (cx * cx + cy * cy), xy + cx * cy, xz + cx * cz,
                                           yz + cy * cz);
    return KDL::RigidBodyInertia(1.0, h, about_com) + (-1.0) * KDL::RigidBodyInertia(1.0);
}

inline KDL::Chain chainOf(const KDL::RigidBodyInertia links[6], const double L[5]) {
    KDL::Chain chain;
    for (int a = 0; a < 6; ++a) {
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                      KDL::Frame(twistRotation(a), frameOrigin(a, L))));
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::Identity(), links[a]));
    }
    return chain;
}

// The base-parameter model: XX, XY, XZ, YZ, ZZ, MX, MY of links 2 to 6 and ZZ
// of link 1; drive inertia and friction are not in the chain.
inline KDL::Chain baseModelChain(const double b[52], const double L[5]) {
    static const int kFirst[6] = {0, 3, 12, 22, 32, 42};
    static const int kMX[6] = {-1, 8, 17, 27, 37, 47};
    KDL::RigidBodyInertia links[6];
    links[0] = massless(KDL::Vector::Zero(), 0, 0, 0, 0, 0, b[0]);
    for (int k = 1; k < 6; ++k) {
        const int f = kFirst[k];
        links[k] = massless(KDL::Vector(b[kMX[k]], b[kMX[k] + 1], 0), b[f], b[f + 1], b[f + 2], 0.0,
                            b[f + 3], b[f + 4]);
    }
    return chainOf(links, L);
}

// The standard parameters: per link Ixx, Iyy, Izz, Ixy, Ixz, Iyz about the
// centre of mass, its position mx, my, mz and the mass m; rotor inertia and
// friction are not in the chain.
inline KDL::Chain standardChain(const double s[78], const double L[5]) {
    KDL::RigidBodyInertia links[6];
    for (int k = 0; k < 6; ++k) {
        const double* p = s + 13 * k;
        links[k] = KDL::RigidBodyInertia(p[9], KDL::Vector(p[6], p[7], p[8]),
                                         KDL::RotationalInertia(p[0], p[1], p[2], p[3], p[4], p[5]));
    }
    return chainOf(links, L);
}

}  // namespace inertix_test
