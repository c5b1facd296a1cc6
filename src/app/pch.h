#pragma once
// Heavy, rarely changing headers shared by most translation units.
#include <QtCore>
#include <QtGui>
#include <QtNetwork>
#include <QtSql>
#include <QtWidgets>

#include "platform/coro.h"
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
