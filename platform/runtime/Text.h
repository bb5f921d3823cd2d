// Moved to include/downloader/Text.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/Text.h"
