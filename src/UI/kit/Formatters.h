#pragma once

// The formatters are plain functions shared with the services (the phone's
// usage history reads the same texts); views may keep including them here.
#include "Model/Formatters.h"
