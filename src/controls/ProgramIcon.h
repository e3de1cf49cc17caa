#pragma once

#include <QIcon>

// The program's icon, drawn rather than shipped: a recording light beside a sound wave.
QIcon ProgramIcon();
