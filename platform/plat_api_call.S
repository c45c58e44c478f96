# The two routines of the API layer that C++ cannot express: a call with a word count known
# only at run time, and the relay entered from a COM method thunk with its values in
# registers. Both keep a frame pointer and describe it in their unwind information, so a
# thread that ends inside a called function (a forced unwind) passes through them.

        .text

# uint32_t plat_api_call_words(uint32_t function, const uint32_t* words, uint32_t count)
# Words 0-5 go in edi, esi, edx, ecx, r8d, r9d (zero-extended, as a 32-bit move does); the
# rest on the stack, eight bytes each, the seventh word lowest, the stack 16-byte aligned at
# the call. al = 0: no vector registers carry arguments.
        .globl  plat_api_call_words
        .type   plat_api_call_words, @function
plat_api_call_words:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %r12
        .cfi_offset %r12, -24
        pushq   %r13
        .cfi_offset %r13, -32
        movl    %edi, %r12d             # the function
        movq    %rsi, %r13              # the words
        movl    %edx, %ecx              # stack words: count - 6 when positive
        subl    $6, %ecx
        jbe     .Lregisters
        leaq    15(,%rcx,8), %rax       # room for them, rounded up to 16 bytes
        andq    $-16, %rax
        subq    %rax, %rsp              # rbp - 16 is 16-byte aligned, so rsp stays so
        xorl    %eax, %eax
.Lcopy:
        movl    24(%r13,%rax,4), %edx
        movq    %rdx, (%rsp,%rax,8)
        incl    %eax
        cmpl    %ecx, %eax
        jb      .Lcopy
.Lregisters:
        movl    (%r13), %edi
        movl    4(%r13), %esi
        movl    8(%r13), %edx
        movl    12(%r13), %ecx
        movl    16(%r13), %r8d
        movl    20(%r13), %r9d
        xorl    %eax, %eax
        movl    %r12d, %r11d
        call    *%r11
        leaq    -16(%rbp), %rsp
        popq    %r13
        popq    %r12
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   plat_api_call_words, .-plat_api_call_words

# void plat_api_relay_vtbl_member_call(void)
# Jumped to by a method thunk: eax = method number, r10d = word count (0-8, not needed: all
# eight places are copied, those past the count hold whatever lay there), edi = interface
# pointer, words 1-5 in esi, edx, ecx, r8d, r9d, words 6-8 on the stack above the return
# address. The words are copied to an array in this frame and the event is reported with its
# address; the method's result is the callback's answer.
        .globl  plat_api_relay_vtbl_member_call
        .type   plat_api_relay_vtbl_member_call, @function
plat_api_relay_vtbl_member_call:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq    $32, %rsp
        movl    %esi, (%rsp)
        movl    %edx, 4(%rsp)
        movl    %ecx, 8(%rsp)
        movl    %r8d, 12(%rsp)
        movl    %r9d, 16(%rsp)
        movl    16(%rbp), %r11d
        movl    %r11d, 20(%rsp)
        movl    24(%rbp), %r11d
        movl    %r11d, 24(%rsp)
        movl    32(%rbp), %r11d
        movl    %r11d, 28(%rsp)
        movl    %edi, %esi              # the interface pointer
        movl    %eax, %edi              # the method
        movq    %rsp, %rdx              # the words
        call    plat_api_vtbl_event
        leave
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   plat_api_relay_vtbl_member_call, .-plat_api_relay_vtbl_member_call

        .section .note.GNU-stack,"",@progbits
