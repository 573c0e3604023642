# uint64_t PlcCallThunk(code rdi, count esi, slots rdx, fpFlags rcx)
        .text
        .globl  PlcCallThunk
        .hidden PlcCallThunk
        .type   PlcCallThunk, @function
PlcCallThunk:
        .cfi_startproc
        endbr64
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        sub     $8, %rsp
        .cfi_offset %rbx, -24
        .cfi_offset %r12, -32
        .cfi_offset %r13, -40
        .cfi_offset %r14, -48
        .cfi_offset %r15, -56
        mov     %rdi, %r12
        mov     %esi, %r13d
        mov     %rdx, %r14
        mov     %rcx, %r15
        # (count rounded up to even) * 8 + 32 keeps RSP 16-aligned
        lea     1(%r13), %rax
        and     $-2, %rax
        shl     $3, %rax
        add     $32, %rax
        sub     %rax, %rsp
        # slots 4 and above: slot i at [rsp + 8 i]
        mov     $4, %rbx
1:      cmp     %r13, %rbx
        jae     2f
        mov     (%r14,%rbx,8), %rax
        mov     %rax, (%rsp,%rbx,8)
        inc     %rbx
        jmp     1b
2:      test    %r13, %r13
        jz      3f
        mov     0(%r14), %rcx
        movq    %rcx, %xmm0
        cmp     $1, %r13
        je      3f
        mov     8(%r14), %rdx
        movq    %rdx, %xmm1
        cmp     $2, %r13
        je      3f
        mov     16(%r14), %r8
        movq    %r8, %xmm2
        cmp     $3, %r13
        je      3f
        mov     24(%r14), %r9
        movq    %r9, %xmm3
3:      call    *%r12
        cmpb    $0, (%r15,%r13)
        je      4f
        movsd   %xmm0, (%r14,%r13,8)
4:      lea     -40(%rbp), %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   PlcCallThunk, .-PlcCallThunk

        .section .note.GNU-stack,"",@progbits
