// Matrix products and quaternion slerp against Eigen in single precision, over batches of 256
// inputs so that neither side works on constants.
#include "Core/Common/Matrix.h"
#include "Core/Common/Quat.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr u32 BATCH = 256;

struct Inputs {
    std::vector<Matrix34> m34a, m34b;
    std::vector<Matrix44> m44a, m44b;
    std::vector<Vector3> points;
    std::vector<Quaternion> qa, qb;
    std::vector<f32> t;

    std::vector<Eigen::Affine3f> ea, eb;
    std::vector<Eigen::Matrix4f> e44a, e44b;
    std::vector<Eigen::Vector3f> epoints;
    std::vector<Eigen::Quaternionf> eqa, eqb;

    Inputs() {
        std::mt19937 gen(5);
        std::uniform_real_distribution<f32> uni(-1, 1);
        for (u32 i = 0; i < BATCH; ++i) {
            const Quaternion q0 = RandomQuat(gen), q1 = RandomQuat(gen);
            Matrix34 a, b;
            MathMatrixFromQuaternion(&a, q0, {uni(gen), uni(gen), uni(gen)}, 1.5f);
            MathMatrixFromQuaternion(&b, q1, {uni(gen), uni(gen), uni(gen)}, 0.5f);
            m34a.push_back(a);
            m34b.push_back(b);
            Matrix44 c, d;
            for (u32 r = 0; r < 4; ++r)
                for (u32 k = 0; k < 4; ++k)
                    c.m[r][k] = uni(gen), d.m[r][k] = uni(gen);
            m44a.push_back(c);
            m44b.push_back(d);
            points.push_back({uni(gen), uni(gen), uni(gen)});
            qa.push_back(q0);
            qb.push_back(q1);
            t.push_back((uni(gen) + 1) / 2);

            ea.push_back(ToEigen(a));
            eb.push_back(ToEigen(b));
            e44a.push_back(Eigen::Map<const Eigen::Matrix<f32, 4, 4, Eigen::RowMajor>>(&c.m[0][0]));
            e44b.push_back(Eigen::Map<const Eigen::Matrix<f32, 4, 4, Eigen::RowMajor>>(&d.m[0][0]));
            epoints.emplace_back(points.back().x, points.back().y, points.back().z);
            eqa.emplace_back(q0.w, q0.x, q0.y, q0.z);
            eqb.emplace_back(q1.w, q1.x, q1.y, q1.z);
        }
    }

    static Quaternion RandomQuat(std::mt19937& gen) {
        std::normal_distribution<f32> n;
        Eigen::Vector4f v(n(gen), n(gen), n(gen), n(gen));
        v.normalize();
        return {v[0], v[1], v[2], v[3]};
    }

    static Eigen::Affine3f ToEigen(const Matrix34& m) {
        Eigen::Affine3f r = Eigen::Affine3f::Identity();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                r.matrix()(i, j) = m.m[i][j];
        return r;
    }
};

const Inputs& Data() {
    static const Inputs s_inputs;
    return s_inputs;
}

void BM_TransformPoint_Ov(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Vector3> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            out[i] = MathMatrixTransformPoint(in.m34a[i], in.points[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_TransformPoint_Ov);

// The plain scalar expression, term by term: what the SIMD form replaced.
void BM_TransformPoint_OvPlain(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Vector3> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i) {
            const Matrix34& m = in.m34a[i];
            const Vector3& p = in.points[i];
            out[i] = {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3],
                      m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3],
                      m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3]};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_TransformPoint_OvPlain);

void BM_TransformPoint_Eigen(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Eigen::Vector3f> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            out[i] = in.ea[i] * in.epoints[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_TransformPoint_Eigen);

void BM_Multiply34_Ov(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Matrix34> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            MathMatrixMultiply(&out[i], in.m34a[i], in.m34b[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_Multiply34_Ov);

void BM_Multiply34_Eigen(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Eigen::Affine3f> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            out[i] = in.eb[i] * in.ea[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_Multiply34_Eigen);

void BM_Multiply44_Ov(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Matrix44> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            MathMatrix44Multiply(&out[i], in.m44a[i], in.m44b[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_Multiply44_Ov);

void BM_Multiply44_Eigen(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Eigen::Matrix4f> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            out[i].noalias() = in.e44a[i] * in.e44b[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_Multiply44_Eigen);

void BM_Slerp_Ov(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Quaternion> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            MathQuatSlerp(&out[i], in.qa[i], in.qb[i], in.t[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_Slerp_Ov);

void BM_Slerp_Eigen(benchmark::State& state) {
    const Inputs& in = Data();
    std::vector<Eigen::Quaternionf> out(BATCH);
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            out[i] = in.eqa[i].slerp(in.t[i], in.eqb[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_Slerp_Eigen);

}  // namespace
