#pragma once
// The model's DH chain as KDL segments, lengths in metres: a fixed base
// segment, then six revolute joints about z. KDL's Frame::DH is the same
// standard link transform Rz(theta) Tz(d) Tx(a) Rx(alpha).
#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/joint.hpp>
#include <kdl/segment.hpp>

#include "posekit/kinematics_kvz.h"

namespace posekit_test {

inline KDL::Chain kdlChain(mathcore::KinematicsKVZ& model) {
    mathcore::DH base;
    mathcore::DH axes[6];
    model.getDH(base, axes);
    KDL::Chain chain;
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                  KDL::Frame::DH(base.a / 1000, base.alpha, base.d / 1000, base.offset)));
    for (const mathcore::DH& dh : axes) {
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ),
                                      KDL::Frame::DH(dh.a / 1000, dh.alpha, dh.d / 1000, dh.offset)));
    }
    return chain;
}

}  // namespace posekit_test
