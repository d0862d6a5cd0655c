#pragma once
// The settings file lives below the dialog (platform/), where the console reads it too.
#include "platform/Settings.h"
