// Networks: see neural_network.h. Training is online back-propagation with momentum on the
// clauses of a dynamic predicate; the weights live outside the heap, so nothing here moves
// while a network trains or infers, and an abort in the middle keeps the weights reached.
#include "neural_network.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "arith.h"
#include "atom_table.h"
#include "clause_heap.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "float_box.h"
#include "foreign.h"
#include "interpreter.h"
#include "interrupt.h"
#include "jump.h"
#include "object_records.h"
#include "plat_low_memory.h"
#include "proc_table.h"
#include "stream.h"
#include "stream_kinds.h"
#include "unify.h"

constexpr double LEARNING_RATE = 0.7;
constexpr double MOMENTUM = 0.7;
constexpr double OUTPUT_ON = 0.9;       // an output at or above it reads as 1
constexpr double GOOD_ENOUGH = 0.05;    // an unbounded training stops below this error rate

// ---- buffers -------------------------------------------------------------------------------
// a * b added to *total, all in bytes of 64 bits: false when anything overflows.
static bool add_product(uint64_t* total, uint64_t a, uint64_t b) {
  uint64_t p;
  return !__builtin_mul_overflow(a, b, &p) && !__builtin_add_overflow(*total, p, total);
}

// Error 16 when the bytes of a network's own buffers (all but the example arrays) do not fit
// 64 bits.
static void check_network_bytes(uint64_t inputs, uint64_t hidden, uint64_t outputs) {
  const uint64_t d = sizeof(double);
  uint64_t total = 0, ih = 0, ho = 0;
  bool ok = add_product(&ih, inputs + 1, hidden + 1) && add_product(&ho, hidden + 1, outputs) &&
            add_product(&total, hidden + 1, 2 * d) && add_product(&total, outputs, d) &&
            add_product(&total, ih, 3 * d) && add_product(&total, ho, 3 * d);
  if (!ok) raise_error(ERR_MEMORY);
}

// One buffer to take: count objects of size bytes, stored into *slot (null beforehand).
struct buffer_request {
  void** slot;
  uint64_t count;
  uint64_t size;
};

// Takes every buffer of the list, zeroed. When one cannot be had (error 16, or anything else
// the collector raises) those taken already are freed and their slots cleared before the
// error goes on, so a failed creation leaks nothing.
static void take_buffers(frame* f, const buffer_request* requests, int n) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    for (int k = 0; k < n; k++) {
      plat_low_free(*requests[k].slot);
      *requests[k].slot = nullptr;
    }
    jump_to_handler(h.code);
  }
  for (int k = 0; k < n; k++) {
    const buffer_request& r = requests[k];
    *r.slot = alloc_zeroed_or_reclaim(f, r.count, r.size);  // may collect
  }
  pop_handler(&h);
}

void build_network_buffers(frame* f, network_record* net) {
  const uint64_t is = uint64_t{net->inputs} + 1, hs = uint64_t{net->hidden} + 1;
  const uint64_t os = net->outputs, d = sizeof(double);
  check_network_bytes(net->inputs, net->hidden, net->outputs);
  void* got[9] = {};
  const buffer_request requests[9] = {
      {&got[0], hs, d},      {&got[1], os, d},      {&got[2], hs, d},
      {&got[3], is * hs, d}, {&got[4], is * hs, d}, {&got[5], is * hs, d},
      {&got[6], hs * os, d}, {&got[7], hs * os, d}, {&got[8], hs * os, d},
  };
  take_buffers(f, requests, 9);
  net->hidden_units = static_cast<double*>(got[0]);
  net->output_deltas = static_cast<double*>(got[1]);
  net->hidden_deltas = static_cast<double*>(got[2]);
  net->ih_previous = static_cast<double*>(got[3]);
  net->ih_current = static_cast<double*>(got[4]);
  net->ih_new = static_cast<double*>(got[5]);
  net->ho_previous = static_cast<double*>(got[6]);
  net->ho_current = static_cast<double*>(got[7]);
  net->ho_new = static_cast<double*>(got[8]);
}

// build_network_buffers frees its own buffers on an error; the record goes too.
static void build_guarded(frame* f, network_record* net) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    plat_low_free(net);
    jump_to_handler(h.code);
  }
  build_network_buffers(f, net);  // may collect
  pop_handler(&h);
}

network_record* new_network(frame* f, int64_t inputs, int64_t hidden, int64_t outputs) {
  auto fits = [](int64_t n) { return n >= 0 && n <= int64_t{UINT32_MAX}; };
  if (!fits(inputs) || !fits(hidden) || !fits(outputs)) raise_error(ERR_MEMORY);
  check_network_bytes(static_cast<uint64_t>(inputs), static_cast<uint64_t>(hidden),
                      static_cast<uint64_t>(outputs));
  auto* net = static_cast<network_record*>(alloc_zeroed_or_reclaim(f, 1, sizeof(network_record)));
  net->inputs = static_cast<uint32_t>(inputs);
  net->hidden = static_cast<uint32_t>(hidden);
  net->outputs = static_cast<uint32_t>(outputs);
  build_guarded(f, net);
  return net;
}

network_record* try_new_network(uint32_t inputs, uint32_t hidden, uint32_t outputs) {
  const uint64_t is = uint64_t{inputs} + 1, hs = uint64_t{hidden} + 1, os = outputs;
  const uint64_t d = sizeof(double);
  uint64_t total = 0, ih = 0, ho = 0;
  if (!add_product(&ih, is, hs) || !add_product(&ho, hs, os) || !add_product(&total, hs, 2 * d) ||
      !add_product(&total, os, d) || !add_product(&total, ih, 3 * d) ||
      !add_product(&total, ho, 3 * d) || total > SIZE_MAX / 2)
    return nullptr;
  auto* net = static_cast<network_record*>(plat_low_alloc(sizeof(network_record)));
  if (!net) return nullptr;
  net->inputs = inputs;
  net->hidden = hidden;
  net->outputs = outputs;
  double** slots[9] = {&net->hidden_units, &net->output_deltas, &net->hidden_deltas,
                       &net->ih_previous,  &net->ih_current,    &net->ih_new,
                       &net->ho_previous,  &net->ho_current,    &net->ho_new};
  const uint64_t counts[9] = {hs, os, hs, ih, ih, ih, ho, ho, ho};
  for (int k = 0; k < 9; k++) {
    *slots[k] = static_cast<double*>(plat_low_alloc(static_cast<size_t>(counts[k] ? counts[k] * d : 1)));
    if (!*slots[k]) {
      release_network(net);
      return nullptr;
    }
  }
  return net;
}

void release_network(void* network) {
  auto* net = static_cast<network_record*>(network);
  if (!net) return;
  void* arrays[] = {net->targets,       net->patterns,      net->hidden_units,
                    net->example_outputs, net->output_deltas, net->hidden_deltas,
                    net->ih_previous,   net->ih_current,    net->ih_new,
                    net->ho_previous,   net->ho_current,    net->ho_new};
  for (void* a : arrays) plat_low_free(a);
  plat_low_free(net);
}

// Room for `count` examples: the example arrays are replaced by larger ones when a call brings
// more examples than any before (their contents are rewritten by every training anyway). The
// new arrays are all taken before the old ones go, so a shortage leaves the network as it was.
static void ensure_examples(frame* f, network_record* net, uint32_t count) {
  if (count <= net->examples) return;
  const uint64_t is = uint64_t{net->inputs} + 1, os = net->outputs, p = count;
  uint64_t bytes = 0;
  if (!add_product(&bytes, os * p, sizeof(uint32_t)) ||
      !add_product(&bytes, is * p, sizeof(double)) || !add_product(&bytes, os * p, sizeof(double)))
    raise_error(ERR_MEMORY);
  void* got[3] = {};
  const buffer_request requests[3] = {
      {&got[0], os * p, sizeof(uint32_t)}, {&got[1], is * p, sizeof(double)},
      {&got[2], os * p, sizeof(double)}};
  take_buffers(f, requests, 3);  // may collect
  plat_low_free(net->targets);
  plat_low_free(net->patterns);
  plat_low_free(net->example_outputs);
  net->targets = static_cast<uint32_t*>(got[0]);
  net->patterns = static_cast<double*>(got[1]);
  net->example_outputs = static_cast<double*>(got[2]);
  net->examples = count;
}

// ---- arguments -----------------------------------------------------------------------------
static network_record* network_argument(const cell* t) {
  cell* r = object_record_of(t, TAG_NETWORK_RECORD);
  if (!r) raise_error(ERR_TYPE);
  return static_cast<network_record*>(object_payload(r));
}

// The buffers are all taken before the heap record, which frees them again should its own
// cells not be found.
step bi_create_neuron_4(frame* f) {
  entry_check(f);
  word inputs = expect_integer(arg_cell(f, 4, 0));
  word hidden = expect_integer(arg_cell(f, 4, 1));
  word outputs = expect_integer(arg_cell(f, 4, 2));
  network_record* net = new_network(f, inputs, hidden, outputs);  // may collect
  cell* r = new_object_record(f, TAG_NETWORK_RECORD, net, 0, 0, release_network);  // may collect
  return unify_object(arg_cell(f, 4, 3), r) ? SUCCEED : FAIL;
}

// ---- examples ------------------------------------------------------------------------------
// The cells of a stored head argument: ground parts are static (tags 7, 8) at the heap's high
// end, the rest structures and lists (tags 5, 6) inside the record, variables slots; a float
// is a float cell whose box is stored too. Nothing here allocates, so the records stay put.

// The stored list c of exactly n floats into row; false for anything else (row may then hold
// the elements before the fault).
static bool stored_floats(cell c, double* row, uint32_t n) {
  uint32_t i = 0;
  for (; is_list(c); c = ptr_of(c)[1]) {
    cell x = ptr_of(c)[0];
    if (i == n || !is_float(x)) return false;
    row[i++] = float_of(x);
  }
  return i == n && is_atom(c) && atom_of(c) == ATOM_NIL;
}

// The stored list c of exactly n integers into targets (their low 32 bits); false otherwise.
static bool stored_targets(cell c, uint32_t* targets, uint32_t n) {
  uint32_t k = 0;
  for (; is_list(c); c = ptr_of(c)[1]) {
    cell x = ptr_of(c)[0];
    if (k == n || !is_int(x)) return false;
    targets[k++] = static_cast<uint32_t>(int_of(x));
  }
  return k == n && is_atom(c) && atom_of(c) == ATOM_NIL;
}

// Copies the heads of the first `count` clauses into the example arrays; a wrong list is error
// 9, raised after the examples before it were copied.
static void copy_examples(network_record* net, const cell* list, uint32_t count, unsigned in_arg,
                          unsigned out_arg) {
  const uint64_t is = uint64_t{net->inputs} + 1, os = net->outputs;
  const cell* r = first_clause(list);
  for (uint64_t p = 0; p < count && r; p++, r = clause_next(r)) {
    const cell* head = record_head(r);
    double* row = net->patterns + is * p;
    if (!stored_floats(head[in_arg], row, net->inputs)) raise_error(ERR_TYPE);
    row[net->inputs] = 1.0;
    if (!stored_targets(head[out_arg], net->targets + os * p, net->outputs)) raise_error(ERR_TYPE);
  }
}

// ---- training ------------------------------------------------------------------------------
static inline double sigmoid(double s) { return 1.0 / (1.0 + std::exp(-s)); }

// Fresh weights from the engine's generator, input-to-hidden (i, then j) before
// hidden-to-output (j, then k), so that s_randomize/2 makes a training repeatable; every
// previous weight equals its current one and every output of the last pass is 0.0.
static void randomise(network_record* net, uint32_t count) {
  const uint64_t is = uint64_t{net->inputs} + 1, hs = uint64_t{net->hidden} + 1;
  const uint64_t os = net->outputs;
  for (uint64_t i = 0; i < is; i++)
    for (uint64_t j = 0; j < hs; j++) {
      double w = static_cast<double>(next_random()) / 1073741824.0 / 20.0;
      net->ih_current[hs * i + j] = net->ih_previous[hs * i + j] = w;
    }
  for (uint64_t j = 0; j < hs; j++)
    for (uint64_t k = 0; k < os; k++) {
      double w = static_cast<double>(next_random()) / 1073741824.0 / 20.0;
      net->ho_current[os * j + k] = net->ho_previous[os * j + k] = w;
    }
  for (uint64_t n = 0; n < os * count; n++) net->example_outputs[n] = 0.0;
}

// The share of examples whose outputs from the last pass disagree with a 0 or 1 target.
static double error_rate(const network_record* net, uint32_t count) {
  const uint64_t os = net->outputs;
  uint32_t wrong = 0;
  for (uint64_t p = 0; p < count; p++) {
    for (uint64_t k = 0; k < os; k++) {
      uint32_t t = net->targets[os * p + k];
      double y = net->example_outputs[os * p + k];
      if ((t == 1 && y < OUTPUT_ON) || (t == 0 && y >= OUTPUT_ON)) {
        wrong++;
        break;
      }
    }
  }
  return static_cast<double>(wrong) / static_cast<double>(count);
}

// One example: forward pass, deltas, new weights, then the layers rotate (previous := current,
// current := new). The deltas of the hidden units use the weights before this update.
static void learn_example(network_record* net, uint64_t p) {
  const uint64_t ni = net->inputs, nh = net->hidden, os = net->outputs;
  const uint64_t is = ni + 1, hs = nh + 1;
  const double* x = net->patterns + is * p;
  const uint32_t* t = net->targets + os * p;
  double* y = net->example_outputs + os * p;
  double* h = net->hidden_units;
  double* d = net->output_deltas;
  double* g = net->hidden_deltas;
  for (uint64_t j = 0; j < nh; j++) {
    double s = 0.0;
    for (uint64_t i = 0; i < is; i++) s += x[i] * net->ih_current[hs * i + j];
    h[j] = sigmoid(s);
  }
  h[nh] = 1.0;
  for (uint64_t k = 0; k < os; k++) {
    double s = 0.0;
    for (uint64_t j = 0; j < hs; j++) s += h[j] * net->ho_current[os * j + k];
    y[k] = sigmoid(s);
  }
  for (uint64_t k = 0; k < os; k++) d[k] = (static_cast<double>(t[k]) - y[k]) * y[k] * (1.0 - y[k]);
  for (uint64_t j = 0; j < hs; j++)
    for (uint64_t k = 0; k < os; k++) {
      uint64_t at = os * j + k;
      double w = net->ho_current[at];
      net->ho_new[at] = w + LEARNING_RATE * d[k] * h[j] + MOMENTUM * (w - net->ho_previous[at]);
    }
  for (uint64_t j = 0; j < hs; j++) {
    double s = 0.0;
    for (uint64_t k = 0; k < os; k++) s += d[k] * net->ho_current[os * j + k];
    g[j] = h[j] * (1.0 - h[j]) * s;
  }
  for (uint64_t i = 0; i < is; i++)
    for (uint64_t j = 0; j < hs; j++) {
      uint64_t at = hs * i + j;
      double w = net->ih_current[at];
      net->ih_new[at] = w + LEARNING_RATE * g[j] * x[i] + MOMENTUM * (w - net->ih_previous[at]);
    }
  double* spare = net->ih_previous;
  net->ih_previous = net->ih_current;
  net->ih_current = net->ih_new;
  net->ih_new = spare;
  spare = net->ho_previous;
  net->ho_previous = net->ho_current;
  net->ho_current = net->ho_new;
  net->ho_new = spare;
}

// Epochs from 1: the error rate of the last pass is reported, then one pass over the examples.
// An integer Limit runs epochs 1..Limit and fails (a Limit below 1 at once); otherwise the
// training ends, unifying Limit with the epoch, when the rate falls below 0.05. The interrupt
// flag is looked at between passes: an abort leaves the weights of the passes done.
static step train_network(frame* f, network_record* net, uint32_t count, cell* limit) {
  randomise(net, count);
  cell l = deref(*limit);
  const bool bounded = is_int(l);
  const word last = bounded ? int_of(l) : 0;
  for (word e = 1;; e++) {
    if (bounded && e > last) return FAIL;
    double rate = error_rate(net, count);
    put_format(user_stream(), "epsilon = %f learn_count = %d\n", rate, static_cast<int>(e));
    if (!bounded && rate < GOOD_ENOUGH) return unify_integer(limit, e) ? SUCCEED : FAIL;
    for (uint64_t p = 0; p < count; p++) learn_example(net, p);
    if (interrupt_pending) interrupt_prompt(f);
  }
}

step bi_learn_neuron_6(frame* f) {
  entry_check(f);
  network_record* net = network_argument(arg_cell(f, 6, 0));
  word name = expect_atom(arg_cell(f, 6, 1));
  word arity = expect_integer(arg_cell(f, 6, 2));
  word in_arg = expect_integer(arg_cell(f, 6, 3));
  word out_arg = expect_integer(arg_cell(f, 6, 4));
  if (in_arg < 1 || in_arg > arity || out_arg < 1 || out_arg > arity || arity > UINT16_MAX)
    raise_error(ERR_TYPE);
  unsigned n = static_cast<unsigned>(arity);
  uint32_t count = count_clauses(name, n);
  if (count == 0) raise_error(ERR_TYPE);
  ensure_examples(f, net, count);  // may collect: the clause list is found again after it
  void* list = nullptr;
  find_dynamic_procedure(name, n, &list);
  copy_examples(net, static_cast<cell*>(list), count, static_cast<unsigned>(in_arg - 1),
                static_cast<unsigned>(out_arg - 1));
  return train_network(f, net, count, arg_cell(f, 6, 5));
}

// ---- inference -----------------------------------------------------------------------------
// The number of elements of a proper list of floats, or error 9 for any other term.
static uint64_t float_list_length(const cell* t) {
  uint64_t n = 0;
  cell c = deref(*t);
  for (; is_list(c); c = deref(ptr_of(c)[1]), n++)
    if (!is_float(deref(ptr_of(c)[0]))) raise_error(ERR_TYPE);
  if (!is_atom(c) || atom_of(c) != ATOM_NIL) raise_error(ERR_TYPE);
  return n;
}

// The forward pass over the input list with the current weights. Each hidden unit's sum is
// gathered input by input while the list is walked once, in the same order of additions as
// the training's pass, so both give the same bits. The outputs are built straight into a new
// list of float cells: nothing is taken outside the stacks.
step bi_inference_neuron_3(frame* f) {
  entry_check(f);
  network_record* net = network_argument(arg_cell(f, 3, 0));
  if (float_list_length(arg_cell(f, 3, 1)) != net->inputs) raise_error(ERR_TYPE);
  const uint64_t nh = net->hidden, hs = nh + 1, os = net->outputs;
  const uint64_t need = 4 * os;  // per output a list pair and a float box
  if (need > UINT32_MAX / 2) raise_error(ERR_GLOBAL_OVERFLOW);
  cell* b = os ? global_alloc(f, static_cast<uword>(need)) : nullptr;  // may collect
  double* h = net->hidden_units;
  for (uint64_t j = 0; j < nh; j++) h[j] = 0.0;
  uint64_t i = 0;
  for (cell c = deref(*arg_cell(f, 3, 1)); is_list(c); c = deref(ptr_of(c)[1]), i++) {
    double x = float_of(deref(ptr_of(c)[0]));
    for (uint64_t j = 0; j < nh; j++) h[j] += x * net->ih_current[hs * i + j];
  }
  for (uint64_t j = 0; j < nh; j++) h[j] = sigmoid(h[j] + 1.0 * net->ih_current[hs * i + j]);
  h[nh] = 1.0;
  if (os == 0) return unify_nil(arg_cell(f, 3, 2)) ? SUCCEED : FAIL;
  cell* boxes = b + 2 * os;
  for (uint64_t k = 0; k < os; k++) {
    double s = 0.0;
    for (uint64_t j = 0; j < hs; j++) s += h[j] * net->ho_current[os * j + k];
    fill_float_box(boxes + 2 * k, sigmoid(s));
    b[2 * k] = make_cell(TAG_FLOAT, word_of_ptr(boxes + 2 * k));
    b[2 * k + 1] = k + 1 < os ? list_cell(b + 2 * k + 2) : atom_cell(ATOM_NIL);
  }
  cell* result = local_push(list_cell(b));
  return unify(arg_cell(f, 3, 2), result) ? SUCCEED : FAIL;
}

// ---- files ---------------------------------------------------------------------------------
// One line of numbers separated by blanks: "%ld %ld %ld " with the sizes, then for every
// input-to-hidden weight (i, then j) and every hidden-to-output weight (j, then k) "%lg %lg "
// with the current and the previous weight.

static word file_argument(const cell* t) {
  cell c = deref(*t);
  if (!is_atom(c)) raise_error(ERR_TYPE);
  return atom_of(c);
}

static bool put_text(stream_object* s, const char* text) {
  for (; *text; text++)
    if (stream_put(static_cast<unsigned char>(*text), s) == -1) return false;
  return true;
}

static bool put_weights(stream_object* s, const double* current, const double* previous,
                        uint64_t n) {
  char text[80];
  for (uint64_t k = 0; k < n; k++) {
    std::snprintf(text, sizeof text, "%lg %lg ", current[k], previous[k]);
    if (!put_text(s, text)) return false;
  }
  return true;
}

// Writes and closes; false when a write or the close fails. Nothing here raises, so the
// stream is always closed.
static bool write_network(stream_object* s, const network_record* net) {
  char text[80];
  std::snprintf(text, sizeof text, "%ld %ld %ld ", static_cast<long>(net->inputs),
                static_cast<long>(net->hidden), static_cast<long>(net->outputs));
  const uint64_t is = uint64_t{net->inputs} + 1, hs = uint64_t{net->hidden} + 1;
  bool ok = put_text(s, text) && put_weights(s, net->ih_current, net->ih_previous, is * hs) &&
            put_weights(s, net->ho_current, net->ho_previous, hs * net->outputs);
  return stream_close(s) == 0 && ok;
}

step bi_save_neuron_2(frame* f) {
  entry_check(f);
  network_record* net = network_argument(arg_cell(f, 2, 0));
  word file = file_argument(arg_cell(f, 2, 1));
  stream_object* s = open_output_file(file, atom_name(file));
  if (s && write_network(s, net)) return SUCCEED;
  return file_failure(ERR_OUTPUT) ? SUCCEED : FAIL;
}

// The next blank-separated word of the file into text (NUL-ended); false at the end of the file
// or for a word too long to be a number.
static bool next_word(frame* f, stream_object* s, char* text, size_t size) {
  int c;
  do c = next_byte(f, s);
  while (c != -1 && std::isspace(c));
  size_t n = 0;
  for (; c != -1 && !std::isspace(c); c = next_byte(f, s)) {
    if (n + 1 == size) return false;
    text[n++] = static_cast<char>(c);
  }
  text[n] = '\0';
  return n > 0;
}

static bool read_long(frame* f, stream_object* s, long* v) {
  char text[64];
  char* end;
  if (!next_word(f, s, text, sizeof text)) return false;
  *v = std::strtol(text, &end, 10);
  return *end == '\0';
}

static bool read_double(frame* f, stream_object* s, double* v) {
  char text[512];
  char* end;
  if (!next_word(f, s, text, sizeof text)) return false;
  double d = std::strtod(text, &end);
  if (*end != '\0') return false;
  *v = d;
  return true;
}

// Reads n weight pairs straight into the network: a file that ends early leaves the weights
// read before the fault.
static bool read_weights(frame* f, stream_object* s, double* current, double* previous,
                         uint64_t n) {
  for (uint64_t k = 0; k < n; k++)
    if (!read_double(f, s, &current[k]) || !read_double(f, s, &previous[k])) return false;
  return true;
}

// Reads a network file into net; false when the sizes differ (net untouched) or a number is
// missing. The stream is closed on every path.
static bool read_network(frame* f, stream_object* s, network_record* net) {
  long sizes[3];
  bool ok = read_long(f, s, &sizes[0]) && read_long(f, s, &sizes[1]) &&
            read_long(f, s, &sizes[2]) && sizes[0] == static_cast<long>(net->inputs) &&
            sizes[1] == static_cast<long>(net->hidden) &&
            sizes[2] == static_cast<long>(net->outputs);
  const uint64_t is = uint64_t{net->inputs} + 1, hs = uint64_t{net->hidden} + 1;
  ok = ok && read_weights(f, s, net->ih_current, net->ih_previous, is * hs) &&
       read_weights(f, s, net->ho_current, net->ho_previous, hs * net->outputs);
  stream_close(s);
  return ok;
}

step bi_load_neuron_2(frame* f) {
  entry_check(f);
  network_record* net = network_argument(arg_cell(f, 2, 0));
  word file = file_argument(arg_cell(f, 2, 1));
  stream_object* s = open_input_file(file, atom_name(file));
  if (s && read_network(f, s, net)) return SUCCEED;
  return file_failure(ERR_INPUT) ? SUCCEED : FAIL;
}
