// Precompiled Qt headers shared by the board library's translation units.
#pragma once
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
