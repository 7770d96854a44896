#pragma once
// The application's image lists, drawn here with QPainter: the icon lists of
// 16 and 24 pixels (the same pictures at both sizes, by index) and the
// 32-pixel reader pictures in three looks (normal, hot, disabled).
//
// The indexes the program uses have their meaning fixed (0 information,
// 2 warning, 3 error, 6 and 7 connection, 8 plus, 9 equals, 10 ignored,
// 23 star, 24 minus, 30 to 33 first, previous, next, last, 49 to 51 the
// Czech, Slovak and Polish flags, 78 no language, 79 calendar, 81 running,
// 87 stopped, ...); every other index up to the end holds a picture of its
// own as well, so no index is ever empty.

#include <QPixmap>

#include <cstdint>
#include <vector>

// Number of pictures in each of the icon lists.
constexpr int32_t kIconCount = 90;
// Reader pictures: 0 reader, 1 on line, 2 off line, 3 error, 4 transfer.
constexpr int32_t kReaderImageCount = 5;

// One icon of the lists at the given size (16 or 24); an index outside the
// list gives an empty pixmap.
QPixmap DrawIcon(int32_t index, int32_t size);

std::vector<QPixmap> BuildIconList(int32_t size);

enum class TReaderLook { Normal, Hot, Disabled };
QPixmap DrawReaderImage(int32_t index, TReaderLook look);
std::vector<QPixmap> BuildReaderList(TReaderLook look);
