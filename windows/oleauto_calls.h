// What the oleauto sources share: calls of the generated Windows-function predicates and of
// the vtable entries, memory blocks, the text conversions and the lists of cells they build.
//
// Every routine takes the frame f of the predicate that calls (its entry check has run) and
// cells on the local stack; those it pushes for itself are popped before it returns. Anything
// that calls into Prolog may collect and may raise, so callers keep their values in local
// cells and nothing with a destructor lives in their frames.
#pragma once
#include <initializer_list>

#include "builtin_table.h"
#include "cell.h"
#include "frame.h"
#include "oleauto.h"

namespace oa {

constexpr word kCodePage = 1;       // CP_OEMCP, for every conversion
constexpr word kGuidBytes = 16;
constexpr word kVariantBytes = 16;
constexpr unsigned kEventCells = 5;  // [Kind, R1, R2, R3, R4]

// The HRESULTs the server answers its clients with, as 32-bit integers.
constexpr word kOk = 0;
constexpr word kNotImpl = static_cast<word>(0x80004001u);
constexpr word kNoInterface = static_cast<word>(0x80004002u);
constexpr word kUnexpected = static_cast<word>(0x8000FFFFu);
constexpr word kNoAggregation = static_cast<word>(0x80040110u);
constexpr word kUnknownInterface = static_cast<word>(0x80020001u);
constexpr word kMemberNotFound = static_cast<word>(0x80020003u);
constexpr word kUnknownName = static_cast<word>(0x80020006u);
constexpr word kNoNamedArgs = static_cast<word>(0x80020007u);
constexpr word kException = static_cast<word>(0x80020009u);
constexpr word kBadParamCount = static_cast<word>(0x8002000Eu);

// Invoke's flags.
constexpr word kDispatchMethod = 1;
constexpr word kDispatchPropertyGet = 2;
constexpr word kDispatchPropertyPut = 4;

// A VARIANT: its type is the 16-bit word at offset 0; a 32-bit value (an integer, a BSTR, an
// interface pointer) is 32-bit word 2, a double 8-byte element 1 (both at offset 8).
constexpr word kVtI4 = 3;
constexpr word kVtR8 = 5;
constexpr word kVtBstr = 8;
constexpr word kVtDispatch = 9;
constexpr word kValueWord = 2;
constexpr word kValueDouble = 1;

cell* push_atom(oleauto_atom_index i);
// The entry of an edit-buffer row (ROW_bi_e_...), which the editor layer provides.
inline pred_fn edit_row(int row) { return kernel_builtin_rows[row].entry; }
cell* push_int(word n);
inline int called(step s) { return s == SUCCEED; }

// Whether t is the module's atom i.
bool atom_is(const cell* t, oleauto_atom_index i);
// The arguments of t when it is the structure name/n, else null. The pointer is into the
// global stack: read it before anything can collect.
cell* args_of(const cell* t, oleauto_atom_index name, unsigned n);
// The integer t holds, or `otherwise`.
word int_or(const cell* t, word otherwise);

// The elements of a proper list, each pushed as a slot (an unbound element as a reference to
// it), in order from *first; their number, or -1 when the list is partial or ends in
// anything but [].
long push_elements(const cell* list, cell** first);
// dst := [C1..Cn] of the n cells from first, [] for none (may collect).
void make_list(frame* f, cell* first, unsigned n, cell* dst);

// winName(Args..., [0, Result | _]) through the generated predicate named pred: 1 when the
// call completed (Result unified with its value), 0 when it failed or came back with another
// event.
int call_win(frame* f, oleauto_atom_index pred, std::initializer_list<cell*> args, cell* result);
// The same through a native entry whose last argument is the event list (the vtable calls).
int call_entry(frame* f, pred_fn entry, std::initializer_list<cell*> args, cell* result);

// winName(Args..., Events) with Events as it comes: any kind, for the event loop to sort out.
int call_win_events(frame* f, oleauto_atom_index pred, std::initializer_list<cell*> args,
                    cell* events);

// f's n_old arguments give way to the new ones, and entry runs next with f: a last call that
// leaves the local stack where the caller found it, however many steps follow one another.
// No argument may be an unbound local cell (pushed cells hold references to global ones).
step tail_call(frame* f, unsigned n_old, pred_fn entry, std::initializer_list<cell*> args);

// Slot i of the automation state array s.
int get_slot(frame* f, cell* s, word i, cell* value);
void set_slot(frame* f, cell* s, word i, cell* value);
void set_slot_int(frame* f, cell* s, word i, word n);

// The count in slot `slot` of s moved by `by`: the new count, stored. count_of reads one.
word count_add(frame* f, cell* s, word slot, word by);
word count_of(frame* f, cell* s, word slot);
// Answers the pending COM call with value and serves on in mode: wait_invoke(S, Value, Mode)
// as the last call of a predicate of n_old arguments.
step answer_call(frame* f, unsigned n_old, cell* s, word value, cell* mode);

// block := a new zero-filled block of size bytes; free_block gives one back.
int alloc_block(frame* f, word size, cell* block);
void free_block(frame* f, cell* block);
// The value of an integer cell as a signed 32-bit number, or -1 when it holds none.
long int_value(const cell* c);
// A 32-bit address moved by `bytes`, wrapping as the addresses do.
cell* push_address(const cell* address, word bytes);
// value := the 16- or 32-bit word at address + 2 * index or + 4 * index.
int load_word16(frame* f, cell* address, word index, cell* value);
int load_word32(frame* f, cell* address, word index, cell* value);
void store_word16(frame* f, cell* address, word index, cell* value);
void store_word8(frame* f, cell* address, word index, word value);
void store_word32(frame* f, cell* address, word index, cell* value);

// w := a new wide copy of the multibyte text t (an atom's name, or an address); a := a new
// multibyte copy of the wide text w.
int convert_a_to_w(frame* f, cell* t, cell* w);
int convert_w_to_a(frame* f, cell* w, cell* a);

// g := the GUID block of the interface named name, as awMakeIIDTable recorded it in awIID/2.
int iid_of(frame* f, cell* name, cell* g);
int interface_guid(frame* f, oleauto_atom_index name, cell* g);

// The interface pointers this process obtained through the module and has not released. One
// is kept where a CoCreateInstance or QueryInterface hands it out or a result VARIANT brings
// it; the Release that answers 0 takes it out (vtable_call), and ole_uninitialize/0 and a
// restore empty the table. A handle whose pointer is not here (one kept in a saved state, one
// made by hand) names nothing the client may call through. keep_interface is false for 0 and
// when the table cannot grow.
bool keep_interface(word pointer);
bool interface_is_live(word pointer);
void forget_interface(word pointer);
void forget_interfaces();

// g := a new GUID block filled by pred (winCLSIDFromString or winCLSIDFromProgID) from the
// text t; 0, with nothing kept, when the function refuses it.
int guid_of(frame* f, oleauto_atom_index pred, cell* t, cell* g);
// Codes := the units of the zero-terminated text at address, read with `load`
// (bi_winLoadApiArgBYTE_3 or bi_winLoadApiArgWORD_3).
int load_buffer(frame* f, pred_fn load, cell* address, cell* codes);

}  // namespace oa
