// Moved to include/downloader/Component.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/Component.h"
