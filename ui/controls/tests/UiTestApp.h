#pragma once

#include <QApplication>
#include <QImage>

// The one application object of the test binary, made on first use so that listing the tests
// needs no display. Headless unless the caller chose a platform.
QApplication& UiTestApp();

// Saves a picture for a person to look at into the build folder.
void WriteReviewPicture(const QImage& image, const char* fileName);
