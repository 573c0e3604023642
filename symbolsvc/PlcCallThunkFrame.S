# void PlcCallThunkFrame(code rdi, frame rsi, frameLength rdx, reserve rcx, context r8)
        .text
        .globl  PlcCallThunkFrame
        .hidden PlcCallThunkFrame
        .type   PlcCallThunkFrame, @function
PlcCallThunkFrame:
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
        .cfi_offset %rbx, -24
        .cfi_offset %r12, -32
        .cfi_offset %r13, -40
        .cfi_offset %r14, -48
        mov     %rdi, %r12
        mov     %rsi, %r13
        mov     %rdx, %r14
        # area = max(reserve, frameLength) rounded to 16, + 16
        mov     %rcx, %rax
        cmp     %rdx, %rax
        cmovb   %rdx, %rax
        add     $15, %rax
        and     $-16, %rax
        add     $16, %rax
        sub     %rax, %rsp
        cld
        mov     %rsp, %rdi
        mov     %r13, %rsi
        mov     %r14, %rcx
        rep movsb
        mov     %r8, %rbx
        call    *%r12
        cld
        mov     %r13, %rdi
        mov     %rsp, %rsi
        mov     %r14, %rcx
        rep movsb
        lea     -32(%rbp), %rsp
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   PlcCallThunkFrame, .-PlcCallThunkFrame

        .section .note.GNU-stack,"",@progbits
