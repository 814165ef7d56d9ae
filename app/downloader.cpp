#include "downloader.h"
