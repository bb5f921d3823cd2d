// Moved to include/downloader/PlatformServices.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/PlatformServices.h"
