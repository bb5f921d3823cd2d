// Moved to include/downloader/MessagePump.h; this forwarder goes once every branch has moved.
#pragma once
#include "downloader/MessagePump.h"
