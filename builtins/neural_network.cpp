// Networks: see neural_network.h.
#include "neural_network.h"

#include "plat_low_memory.h"

void release_network(void* network) { plat_low_free(network); }
