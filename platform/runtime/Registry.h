// Moved to include/downloader/Registry.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/Registry.h"
