// Rigid transforms, angle extraction, orientation codes and the axis objects built on them.

#include "docmodel/IVTransform.h"

#include <gtest/gtest.h>

#include <cstring>

#include "docmodel/IVAxis.h"
#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVAxisTransform.h"
#include "docmodel/MDynClass.h"

namespace {

void ExpectMatrix(const IVTransform::Matrix& m, const float (&want)[3][3], float tol = 0) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[i][j], want[i][j], tol) << "row " << i << " column " << j;
}

}  // namespace

TEST(IVTransform, AngleExtractionInvertsTheRotationConvention) {
    struct Case {
        float in[3];
        float out[3];
    };
    const Case kCases[] = {
        {{30, 40, 50}, {30, 40, 50}},
        {{0, 0, 180}, {0, 0, -180}},
        {{0, 0, 0}, {0, 0, 0}},
        {{20, -20, 0}, {20, -20, 0}},
        {{-20, 20, 0}, {-20, 20, 0}},
        {{-75, 10, -130}, {-75, 10, -130}},
        // A quarter turn about z comes back as −270: the extraction only ever adds π.
        {{45, 0, 90}, {45, 0, -270}},
        {{10, 80, 5}, {10, 80, 5}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.in[0] << ", " << c.in[1] << ", " << c.in[2]);
        const IVTransform r = IVTransform::Rotation(c.in[0], c.in[1], c.in[2]);
        float angles[3];
        IVTransform::ExtractAngles(r.linear, angles);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(angles[k], c.out[k], 1e-3) << k;
        // Whatever the angles, they must rebuild the same matrix.
        const IVTransform back = IVTransform::Rotation(angles[0], angles[1], angles[2]);
        ExpectMatrix(back.linear, r.linear, 1e-5f);
    }
}

TEST(IVTransform, RotationAboutZTurnsXTowardsY) {
    // Rz(90) maps x onto y: v'x = cos·vx − sin·vy, v'y = cos·vy + sin·vx.
    const IVTransform r = IVTransform::Rotation(0, 0, 90);
    const float p[3] = {1, 0, 0};
    float q[3];
    r.Apply(p, q);
    EXPECT_NEAR(q[0], 0, 1e-6);
    EXPECT_NEAR(q[1], 1, 1e-6);
    // Rx(a1)·Ry(a2): the z rotation acts first, x last.
    const IVTransform xy = IVTransform::Rotation(90, 90, 0);
    const float z[3] = {0, 0, 1};
    xy.Apply(z, q);  // Ry(90) takes z to x, Rx(90) leaves x alone
    EXPECT_NEAR(q[0], 1, 1e-6);
    EXPECT_NEAR(q[1], 0, 1e-6);
    EXPECT_NEAR(q[2], 0, 1e-6);
}

TEST(IVTransform, ComposeAppliesTheRightOperandFirstAndKeepsTheInverse) {
    IVTransform a = IVTransform::Rotation(0, 0, 90);
    a.translation[0] = 5;
    IVTransform b;
    b.linear[0][0] = 2;
    b.inverse[0][0] = 0.5f;
    b.translation[1] = 1;
    const IVTransform ab = IVTransform::Compose(a, b);
    const float p[3] = {1, 0, 0};
    float viaB[3], viaBoth[3], direct[3];
    b.Apply(p, viaB);
    a.Apply(viaB, viaBoth);
    ab.Apply(p, direct);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(direct[k], viaBoth[k], 1e-6);
    const IVTransform back = IVTransform::Compose(ab.Inverted(), ab);
    const float unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ExpectMatrix(back.linear, unit, 1e-6f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.translation[k], 0, 1e-6);
}

TEST(OrientationMatrix, MapsCodesLetterByLetter) {
    struct Case {
        const char* from;
        const char* onto;
        float want[3][3];
    };
    const Case kCases[] = {
        {"RBP", "RBP", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // L is the opposite of R: x flips.
        {"LBP", "RBP", {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // Every letter flipped.
        {"LTA", "RBP", {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
        // A permutation: R goes to row 2, B stays, P is the opposite of A in row 0.
        {"RBP", "ABR", {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
        // An unknown letter takes the first free row.
        {"XBP", "RBP", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"RXY", "RBP", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.from << " onto " << c.onto);
        IVTransform::Matrix m;
        OrientationMatrix(c.from, c.onto, m);
        ExpectMatrix(m, c.want);
    }
}

TEST(IVAxisOrient, AppliesCodeAndScaleButNotToTheOffset) {
    MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
    axis->SetCode("LBP");
    axis->SetScale(2, 3, 4);
    axis->SetOffset(10, 20, 30);
    IVTransform t;
    axis->Apply(t);
    const float p[3] = {1, 1, 1};
    float q[3];
    t.Apply(p, q);
    EXPECT_FLOAT_EQ(q[0], -2 + 10);
    EXPECT_FLOAT_EQ(q[1], 3 + 20);
    EXPECT_FLOAT_EQ(q[2], 4 + 30);
    EXPECT_FLOAT_EQ(t.inverse[0][0], -0.5f);
    EXPECT_FLOAT_EQ(t.inverse[2][2], 0.25f);
}

TEST(IVAxis, FollowsTheDefaultAxisOnlyWhileOneIsSet) {
    MDynPtr<IVAxis> plain = MDynPtr<IVAxis>::Make();
    IVTransform t;
    t.translation[0] = 7;
    plain->Apply(t);
    EXPECT_EQ(t.translation[0], 0) << "no default axis: identity";

    MDynPtr<MDynBase> orient = CreateObject("IVAxisOrient");
    ASSERT_TRUE(orient);
    MDynCast<IVAxisOrient>(orient.Get())->SetScale(0.5f, 0.5f, 0.5f);
    IVAxis::SetDefaultAxis(orient);
    plain->Apply(t);
    EXPECT_FLOAT_EQ(t.linear[1][1], 0.5f);
    // A default that is a plain axis must not send it round in a circle.
    IVAxis::SetDefaultAxis(plain);
    plain->Apply(t);
    EXPECT_FLOAT_EQ(t.linear[1][1], 1.0f);
    IVAxis::SetDefaultAxis({});
    EXPECT_EQ(IVAxis::DefaultAxis(), nullptr);
}

TEST(IVAxisTransform, CloneCopiesTheTransform) {
    MDynPtr<IVAxisTransform> axis = MDynPtr<IVAxisTransform>::Make();
    axis->transform = IVTransform::Rotation(0, 0, 30);
    MDynPtr<MDynBase> copy;
    Clone(&copy, *axis);
    IVAxisTransform* c = MDynCast<IVAxisTransform>(copy.Get());
    ASSERT_TRUE(c);
    EXPECT_NE(c, axis.Get());
    EXPECT_EQ(std::memcmp(c->transform.linear, axis->transform.linear, sizeof(IVTransform::Matrix)),
              0);
}
