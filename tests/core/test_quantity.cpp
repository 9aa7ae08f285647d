/*
 * Checks the parsing of numbers with units and their conversion to the values that the synthesizer
 * works with. Parsing or one of the number setters fills a quantity_value with a type, a unit and
 * an integer or floating value, and quantity_to_int or quantity_to_float converts it later. The
 * conversion depends on the output rate and the control ratio held in the context, which the
 * fixture sets to 44100 and 44. Functions that fill a quantity return null for success and an
 * error text otherwise.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/controls.h"
#include "core/quantity.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

class QuantityTest : public ContextTest {
protected:
    play_mode pm{};
    void SetUp() override {
        ContextTest::SetUp();
        pm.rate = 44100;
        c->output->play_mode = &pm;
        c->playmidi->control_ratio = 44;
    }
    void TearDown() override {
        // The context must not keep a pointer to pm, which is a member of this fixture.
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    quantity_value parse(const char* text, uint16_t type) {
        quantity_value q{};
        const char* err = string_to_quantity(c, text, &q, type);
        EXPECT_EQ(err, nullptr) << text << ": " << (err ? err : "");
        return q;
    }
    std::string parse_error(const char* text, uint16_t type) {
        quantity_value q{};
        // 77 is a marker: a failed parse must leave the caller's quantity as it was.
        q.type = 77;
        const char* err = string_to_quantity(c, text, &q, type);
        EXPECT_EQ(q.type, 77) << "changed on failure: " << text;
        return err != nullptr ? err : "(none)";
    }
};

// The suffix selects the unit within the given type. Plain numbers and ms values are stored in
// value.i, while Hz values and DIRECT_FLOAT use value.f.
TEST_F(QuantityTest, ParsesUnits) {
    quantity_value q = parse("10", TREMOLO_SWEEP);
    EXPECT_EQ(q.unit, TREMOLO_SWEEP_NUM);
    EXPECT_EQ(q.value.i, 10);
    q = parse("10ms", TREMOLO_SWEEP);
    EXPECT_EQ(q.type, TREMOLO_SWEEP);
    EXPECT_EQ(q.unit, TREMOLO_SWEEP_MS);
    EXPECT_EQ(q.value.i, 10);
    q = parse("2.5Hz", TREMOLO_RATE);
    EXPECT_EQ(q.unit, TREMOLO_RATE_HZ);
    EXPECT_DOUBLE_EQ(q.value.f, 2.5);
    q = parse("3Hz", VIBRATO_RATE);
    EXPECT_EQ(q.unit, VIBRATO_RATE_HZ);
    EXPECT_DOUBLE_EQ(q.value.f, 3.0);
    q = parse(" -7", DIRECT_INT);
    EXPECT_EQ(q.unit, DIRECT_INT_NUM);
    EXPECT_EQ(q.value.i, -7);
    q = parse("1.25", DIRECT_FLOAT);
    EXPECT_DOUBLE_EQ(q.value.f, 1.25);
}

TEST_F(QuantityTest, ParseErrors) {
    EXPECT_EQ(parse_error("1.5", TREMOLO_SWEEP), "integer expected");
    // A suffix must follow the digits directly, although a blank before the number is accepted.
    EXPECT_EQ(parse_error("10 ms", TREMOLO_SWEEP), "invalid parameter");
    EXPECT_EQ(parse_error("ms", TREMOLO_SWEEP), "Number expected");
    EXPECT_EQ(parse_error("", TREMOLO_SWEEP), "Number expected");
    // DIRECT_INT has no ms unit, so a suffix that is valid for other types is refused here.
    EXPECT_EQ(parse_error("300ms", DIRECT_INT), "invalid parameter");
    EXPECT_EQ(parse_error("2.5ms", TREMOLO_RATE), "integer expected");
    // An unknown type is both returned as an error and reported on stderr, which is captured to
    // check the message.
    std::string out = url_test::capture_stderr([&] { EXPECT_EQ(parse_error("1", 99), "Parameter error"); });
    EXPECT_EQ(out, "Internal parameter error (99)\n");
}

TEST_F(QuantityTest, FromNumbers) {
    quantity_value q{};
    EXPECT_EQ(int_to_quantity(c, 5, &q, VIBRATO_SWEEP), nullptr);
    EXPECT_EQ(q.unit, VIBRATO_SWEEP_NUM);
    EXPECT_EQ(float_to_quantity(c, 0.5, &q, DIRECT_FLOAT), nullptr);
    EXPECT_DOUBLE_EQ(q.value.f, 0.5);
    // A bare TREMOLO_RATE number is an integer unit, so 0.5 is refused and q keeps the
    // DIRECT_FLOAT result of the call before.
    EXPECT_STREQ(float_to_quantity(c, 0.5, &q, TREMOLO_RATE), "integer expected");
    EXPECT_EQ(q.type, DIRECT_FLOAT);
    EXPECT_EQ(q.unit, DIRECT_FLOAT_NUM);
}

// Integer results drop the fraction: 10 as a TREMOLO_SWEEP is 44 * 38 * 65536 / (44100 * 10) =
// 248.47, which gives 248. Zero values that would end up as a divisor give 0 instead, while a bare
// VIBRATO_RATE of 0 is an ordinary setting and gives 8192.
TEST_F(QuantityTest, Conversions) {
    struct row {
        const char* text;
        uint16_t type;
        // Used by the VIBRATO_SWEEP rows, where it multiplies the result: 100 * 65536 * 1000 /
        // (44100 * 100) = 1486.
        int32_t param;
        int32_t want;
    } rows[] = {
        {"10", TREMOLO_SWEEP, 0, 248},        // 109576192 / 441000
        {"256", TREMOLO_SWEEP, 0, 0},         // low byte 0
        {"100ms", TREMOLO_SWEEP, 0, 653},     // 720896000 / (4410000 >> 2)
        {"0ms", TREMOLO_SWEEP, 0, 0},
        {"5.0Hz", TREMOLO_RATE, 0, 163},      // 1441792 * 5 / 44100
        {"0Hz", TREMOLO_RATE, 0, 0},
        {"10", TREMOLO_RATE, 0, 8},           // 14417920 / 1675800
        {"100ms", TREMOLO_RATE, 0, 326},      // 720896000 / 2205000
        {"0ms", TREMOLO_RATE, 0, 0},
        {"31", VIBRATO_RATE, 0, 4096},
        {"0", VIBRATO_RATE, 0, 8192},
        {"-100000", VIBRATO_RATE, 0, INT32_MAX},
        {"10ms", VIBRATO_RATE, 0, 68906},     // 44100000 / 640
        {"0ms", VIBRATO_RATE, 0, 0},
        {"5Hz", VIBRATO_RATE, 0, 137},        // 44100 / 320
        {"0Hz", VIBRATO_RATE, 0, 0},
        {"10", VIBRATO_SWEEP, 100, 564},      // 100 * 38 * 65536 / 441000
        {"100ms", VIBRATO_SWEEP, 100, 1486},  // 6553600000 / 4410000
        {"42", DIRECT_INT, 0, 42},
    };
    for (const row& r : rows) {
        quantity_value q = parse(r.text, r.type);
        EXPECT_EQ(quantity_to_int(c, &q, r.param), r.want) << r.text << " type " << r.type;
    }
    quantity_value q = parse("5.0Hz", TREMOLO_RATE);
    // The same formula as the integer row, but the fraction stays: about 163.47 where
    // quantity_to_int gives 163.
    EXPECT_DOUBLE_EQ(quantity_to_float(c, &q, 0), 44.0 * 32768.0 * 5.0 / 44100.0);
}

// The conversion reads the rate and control ratio in force when it runs.
TEST_F(QuantityTest, ConversionFollowsOutputSettings) {
    // Parsed before the settings change, since the quantity stores the number and its unit and not
    // a converted value.
    quantity_value q = parse("10", TREMOLO_SWEEP);
    pm.rate = 22050;
    c->playmidi->control_ratio = 22;
    EXPECT_EQ(quantity_to_int(c, &q, 0), 22 * 38 * 65536 / (22050 * 10));
    // Without a play mode or a fixed ratio: 44100 Hz and what the output
    // would choose for it.
    c->output->play_mode = nullptr;
    c->playmidi->control_ratio = 0;
    // Equal to the first row of the table above, which was computed with a ratio of 44 at 44100
    // Hz.
    EXPECT_EQ(quantity_to_int(c, &q, 0), 248);
}

TEST_F(QuantityTest, UnitOfAnotherTypeIsAnInternalError) {
    quantity_value q{};
    q.type = TREMOLO_SWEEP;
    // Set by hand, because the parser would pair a type only with a unit of its own.
    q.unit = VIBRATO_RATE_HZ;
    q.value.f = 1.0;
    std::string out = url_test::capture_stderr([&] {
        EXPECT_EQ(quantity_to_int(c, &q, 0), 0);
        EXPECT_EQ(quantity_to_float(c, &q, 0), 0.0);
    });
    // One line for each of the two calls; both also return 0.
    EXPECT_EQ(out, "Internal parameter error\nInternal parameter error\n");
    EXPECT_NE(c->quantity->string_to_quantity, nullptr);
    EXPECT_NE(c->quantity->quantity_to_float, nullptr);
}
