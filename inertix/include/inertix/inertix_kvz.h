#pragma once

// The dynamics interface of the six-axis arm and its only implementation,
// the model object InertixKVZ. The model object is also the working memory
// of the generated expression routines: they address its member arrays by
// position, so the order, sizes and units of the data members below are
// binding.

#include <cstdint>
#include <string>
#include <vector>

#include "cfgtree/cfgtree_param_group.h"
#include "inertix/export.h"
#include "inertix/inertix_kvz_param.h"
#include "inertix/inertix_payload.h"
#include "mathcore/joint.h"
#include "mathcore/transform.h"

namespace kro_log {
class Logger;
}

namespace mathcore {

// Result codes of the install-angle operations.
constexpr std::uint64_t INSTALL_ANGLE_SAVE_FAILED = 0x0001000200B40005ULL;
constexpr std::uint64_t INSTALL_ANGLE_LOAD_FAILED = 0x0001000200B40006ULL;

class INERTIX_API Inertix {
public:
    virtual ~Inertix() {}
    Inertix() {}

    virtual bool initInertix(std::string& root) = 0;
    virtual bool isValid() = 0;
    virtual bool getTorqueInverseDynamics(const Joint& q, const JointVelocity& qd,
                                          const JointAcceleration& qdd, JointTorque& tau) = 0;
    virtual bool getAccMax(const Joint& q, const JointVelocity& qd, JointAcceleration& acc_max,
                           JointAcceleration& acc_min) = 0;
    virtual bool getAccDirectDynamics(const Joint& q, const JointVelocity& qd, const JointTorque& tau,
                                      JointAcceleration& qdd) = 0;
    virtual std::uint64_t setPayload(int id) = 0;
    virtual void getPayload(int& id) = 0;
    virtual std::uint64_t addPayload(const PayloadInfo& info) = 0;
    virtual std::uint64_t deletePayload(int id) = 0;
    virtual std::uint64_t updatePayload(const PayloadInfo& info) = 0;
    virtual std::uint64_t movePayload(int to, int from) = 0;
    virtual std::uint64_t getPayloadInfoById(int id, PayloadInfo& info) = 0;
    virtual std::vector<PayloadSummaryInfo> getAllValidPayloadSummaryInfo() = 0;
    virtual void getAllValidPayloadSummaryInfo(std::vector<PayloadSummaryInfo>& info_list) = 0;
    virtual std::uint64_t setInstallAngle(double alpha, double beta) = 0;
    virtual std::uint64_t getInstallAngle(double& alpha, double& beta) = 0;
};

class INERTIX_API InertixKVZ : public Inertix {
public:
    InertixKVZ();
    ~InertixKVZ() override;
    InertixKVZ(const InertixKVZ&) = delete;
    InertixKVZ& operator=(const InertixKVZ&) = delete;

    // --- the interface ---------------------------------------------------
    bool initInertix(std::string& root) override;
    bool isValid() override;
    bool getTorqueInverseDynamics(const Joint& q, const JointVelocity& qd, const JointAcceleration& qdd,
                                  JointTorque& tau) override;
    bool getAccMax(const Joint& q, const JointVelocity& qd, JointAcceleration& acc_max,
                   JointAcceleration& acc_min) override;
    bool getAccDirectDynamics(const Joint& q, const JointVelocity& qd, const JointTorque& tau,
                              JointAcceleration& qdd) override;
    std::uint64_t setPayload(int id) override;
    void getPayload(int& id) override;
    std::uint64_t addPayload(const PayloadInfo& info) override;
    std::uint64_t deletePayload(int id) override;
    std::uint64_t updatePayload(const PayloadInfo& info) override;
    std::uint64_t movePayload(int to, int from) override;
    std::uint64_t getPayloadInfoById(int id, PayloadInfo& info) override;
    std::vector<PayloadSummaryInfo> getAllValidPayloadSummaryInfo() override;
    void getAllValidPayloadSummaryInfo(std::vector<PayloadSummaryInfo>& info_list) override;
    std::uint64_t setInstallAngle(double alpha, double beta) override;
    std::uint64_t getInstallAngle(double& alpha, double& beta) override;

    // --- payload classes: selection and merge of the payload into link 6 --
    void updatePaiByPayload(double payload_mass);
    void computeLoadParraforDyna();

    // --- motor torque curves ----------------------------------------------
    void getTorqueFromCurve(const JointVelocity& qd, JointTorque& torque);
    void getSingleTorqueFromCurve(int motor_power, double joint_speed, double gear_ratio, double motor_torque,
                                  double& torque);
    int sign(double x);

    // --- 6x6 matrix inversion ---------------------------------------------
    bool getMatrixInverse(const double (*A)[6], int n, double (*out)[6]);
    double getMatrixRank(const double (*A)[6], int n);
    void getAdjointMatrix(const double (*A)[6], int n, double (*out)[6]);
    bool getMatrixLUInverse(const double (*A)[6], int n, double (*out)[6]);
    bool matrixLUPDecomposition(double* A, double* L, double* U, int* P);
    bool matrixLUPSolve(const double* L, const double* U, const int* P, const double* b, double* x);
    void matrixTranspose(double* a, int rows, int cols);

    // --- generated expressions --------------------------------------------
    void computeMExpression(const Joint& q, double (*M)[6]);
    void computeGExpression(const Joint& q, double* G);
    void computeTauHe(const Joint& q, double* tau);
    void computeMatrixElementInverseDynamics(const Joint& q, const JointVelocity& qd, const JointAcceleration& qdd);
    void computeTorque(JointTorque& tau, const Joint& q, const JointVelocity& qd, const JointAcceleration& qdd);
    void computeCExpression(const Joint& q, const JointVelocity& qd, double (*C)[6]);

    // Data members in their binding order. Public: callers read the results
    // that the routines leave here (regressor_, the joint copies) directly.
    double gravity_[3];             // m/s^2, acceleration of the base: (0, 0, 9.81) upright
    double alpha_;                  // install angle Alpha, degrees
    double beta_;                   // install angle Beta, degrees
    DH base_dh_;                    // base_dh of the DH file (d, a, alpha, offset)
    DH arm_dh_[6];                  // arm_dh/axis-0 .. axis-5
    InertixKVZParam* param_;        // owned; null until initInertix
    kro_log::Logger* logger_;       // owned; "inertix_kvz"
    InertixPayload* payload_table_; // owned; borrows logger_
    kro_parameter::ParamGroup dh_group_;
    std::string dh_file_path_;
    kro_parameter::ParamGroup model_type_group_;
    std::string model_type_src_path_;
    std::string model_type_work_path_;
    std::string def_file_path_;
    bool is_valid_;
    int log_level_;
    int current_payload_id_;
    double acc_scale_factor_;
    std::string param_file_name_;
    double payload_scope_[4];       // kg, upper mass bounds of classes 0..3
    std::int64_t payload_class_;    // 0..3
    kro_parameter::ParamGroup angle_group_;
    std::string angle_src_path_;
    std::string angle_work_path_;
    Joint q_;                       // rad, entries 0..5
    JointVelocity qd_;              // rad/s, entries 0..5
    JointAcceleration qdd_;         // rad/s^2, entries 0..5
    double base_param_[52];         // base parameters of the active class (class-file key order)
    double payload_[10];            // m, lcx, lcy, lcz, Ixx, Iyy, Izz, Ixy, Ixz, Iyz
    double std_param_[78];          // 13 per link: Ixx..Iyz, mx, my, mz, m, IA, Fs, Fv; payload merged into link 6
    double torque_work_[90];        // working values of computeTorque
    double link_length_[5];         // m: axis-0 a, axis-1 a, axis-2 a, axis-3 d, axis-5 d
    double regressor_[540];         // 0..11 cos/sin of q1..q6, then the regressor terms

private:
    bool fail();
    bool readTypeFile();
    bool readDhFile();
    bool takeActivePayload();
    bool readDefaultPayload();
    bool saveActivePayload();
    bool readInstallAngle();
};

}  // namespace mathcore
