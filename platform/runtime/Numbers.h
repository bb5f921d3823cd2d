// Moved to include/downloader/Numbers.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/Numbers.h"
