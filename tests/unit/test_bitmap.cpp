/*
 * Checks that Bitmap copies own their pixels and moves empty the source, and that exception texts
 * begin with the exception's class name.
 */
#include "imaging/Bitmap.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using imaging::Bitmap;
using imaging::Rgb;

TEST(Bitmap, CopiesAreDeepAndMovesLeaveEmpty) {
    Bitmap a(3, 2, Rgb{1, 2, 3});
    Bitmap b = a;
    b.setPixel(0, 0, Rgb{9, 9, 9});
    EXPECT_EQ(a.pixel(0, 0), (Rgb{1, 2, 3}));
    Bitmap c = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(c.width(), 3);
    // Width 3 times three bytes per Rgb gives a stride of 9 with no row padding.
    EXPECT_EQ(c.stride(), 9u);
    EXPECT_EQ(c.pixel(2, 1), (Rgb{1, 2, 3}));
}

TEST(Exceptions, NameTheirClass) {
    EXPECT_EQ(errorLine(EConvertError("'x' is not a valid integer value")),
              "EConvertError: 'x' is not a valid integer value");
    EXPECT_EQ(errorLine(EInvalidOp("Invalid floating point operation")),
              "EInvalidOp: Invalid floating point operation");
    try {
        throw EFCreateError("Cannot create file");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "EFCreateError");
    }
}
