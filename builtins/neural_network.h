// Three-layer feed-forward networks with sigmoid units (create_neuron/4, learn_neuron/6,
// inference_neuron/3, save_neuron/2, load_neuron/2): the network record outside the heap,
// reached from a TAG_NETWORK_RECORD object record.
#pragma once

// Frees a network record and every array it holds (the heap collector dropped its record).
void release_network(void* network);
