#pragma once
// The settings file's INI reading lives below the dialog (platform/).
#include "platform/IniProfile.h"
