#include "data/window_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace {

// The icon reaches the program through a static library's resources, which
// a linker drops when nothing holds on to them: every size must be there,
// drawn at its own size, not scaled from another.
TEST(WindowIconTest, HoldsEveryRenderedSizeAsDrawn) {
  const QIcon icon = app::WindowIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(sizes.contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    // A drawing, not an empty square: some pixels are opaque, some clear.
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const int alpha = qAlpha(image.pixel(x, y));
        opaque += alpha == 255;
        clear += alpha == 0;
      }
    }
    EXPECT_GT(opaque, size * size / 4);
    EXPECT_GT(clear, 0);
  }
}

}  // namespace
