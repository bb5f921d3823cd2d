// Moved to include/downloader/Identifiers.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/Identifiers.h"
