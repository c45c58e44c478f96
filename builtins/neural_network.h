// Three-layer feed-forward networks with sigmoid units (create_neuron/4, learn_neuron/6,
// inference_neuron/3, save_neuron/2, load_neuron/2): the network record outside the heap,
// reached from a TAG_NETWORK_RECORD object record.
#pragma once
#include <cstdint>

#include "frame.h"

// The network record and every array it names come from alloc_zeroed_or_reclaim (low memory:
// the object record's cell holds the record's address). Weights are laid out row by row:
// input-to-hidden weight (i, j) at (H + 1) * i + j, hidden-to-output weight (j, k) at O * j + k.
// Index I of an input row and index H of the hidden activations are the bias units, always 1.0.
struct network_record {
  uint32_t inputs;   // I
  uint32_t hidden;   // H
  uint32_t outputs;  // O
  // The example arrays: null until the first training, then for `examples` examples.
  uint32_t* targets;         // O x P: target k of example p at O * p + k
  double* patterns;          // (I + 1) x P: input i of example p at (I + 1) * p + i
  double* hidden_units;      // H + 1 activations
  double* example_outputs;   // O x P: the outputs of each example in the latest pass
  double* output_deltas;     // O
  double* hidden_deltas;     // H + 1
  double* ih_previous;       // (I + 1) x (H + 1) each
  double* ih_current;
  double* ih_new;
  double* ho_previous;       // (H + 1) x O each
  double* ho_current;
  double* ho_new;
  uint32_t examples;  // how many examples the example arrays hold (they only ever grow)
};

// A new network of the given sizes with every buffer but the example arrays, all zero. A
// negative size, one beyond 32 bits, or buffers whose byte size overflows 64 bits are error 16
// before anything is taken; memory that cannot be found is error 16 after one heap collection.
// On any error nothing stays allocated. May run the heap collector.
network_record* new_network(frame* f, int64_t inputs, int64_t hidden, int64_t outputs);

// The hidden, delta and weight buffers of a record whose three sizes are set and whose arrays
// are all null (a network brought back from a saved state keeps only its sizes). Errors as
// new_network; on an error the buffers taken so far are freed again and the record is left
// as it was given. May run the heap collector.
void build_network_buffers(frame* f, network_record* net);

// A network of the given sizes with every buffer but the example arrays, all zero, taken
// without a collection (a saved state is being restored): null when the sizes overflow or
// memory runs short, and then nothing stays allocated. Raises nothing.
network_record* try_new_network(uint32_t inputs, uint32_t hidden, uint32_t outputs);

// Frees a network record and every array it holds (the heap collector dropped its record).
void release_network(void* network);
