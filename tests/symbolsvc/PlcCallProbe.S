# Probes for the call thunks, written in assembler so that nothing but the thunk decides the registers.
        .data
        .globl  g_probeRsp, g_probeRbx
        .hidden g_probeRsp
        .hidden g_probeRbx
        .p2align 3
g_probeRsp:     .quad 0
g_probeRbx:     .quad 0

        .text
# PLC code: records RSP and RBX at entry, writes the whole home area, clobbers every volatile register
# of the Microsoft convention and returns RCX + 7.
        .globl  PlcProbe
        .hidden PlcProbe
PlcProbe:
        mov     %rsp, g_probeRsp(%rip)
        mov     %rbx, g_probeRbx(%rip)
        lea     7(%rcx), %rax
        mov     %rax, 8(%rsp)
        mov     %rax, 16(%rsp)
        mov     %rax, 24(%rsp)
        mov     %rax, 32(%rsp)
        mov     $-1, %rcx
        mov     %rcx, %rdx
        mov     %rcx, %r8
        mov     %rcx, %r9
        mov     %rcx, %r10
        mov     %rcx, %r11
        movq    %rcx, %xmm4
        movq    %rcx, %xmm5
        ret

# PLC code of the frame form: records RSP and RBX, stores frame[0] * 2 + RBX into frame[1].
        .globl  PlcFrameProbe
        .hidden PlcFrameProbe
PlcFrameProbe:
        mov     %rsp, g_probeRsp(%rip)
        mov     %rbx, g_probeRbx(%rip)
        mov     8(%rsp), %rax
        add     %rax, %rax
        add     %rbx, %rax
        mov     %rax, 16(%rsp)
        xor     %ebx, %ebx
        ret

# uint64_t ProbeCalleeSaved(void (*call)(void*) rdi, void* arg rsi): sets RBX, RBP and R12-R15 to
# patterns, calls call(arg) and returns a bit per register that came back changed.
        .globl  ProbeCalleeSaved
        .hidden ProbeCalleeSaved
ProbeCalleeSaved:
        push    %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        sub     $8, %rsp
        mov     %rdi, %rax
        mov     %rsi, %rdi
        movabs  $0x1111111111111111, %rbx
        movabs  $0x5555555555555555, %rbp
        movabs  $0x1212121212121212, %r12
        movabs  $0x1313131313131313, %r13
        movabs  $0x1414141414141414, %r14
        movabs  $0x1515151515151515, %r15
        call    *%rax
        xor     %eax, %eax
        movabs  $0x1111111111111111, %rcx
        cmp     %rcx, %rbx
        setne   %al
        movabs  $0x5555555555555555, %rcx
        cmp     %rcx, %rbp
        setne   %cl
        shl     $1, %cl
        or      %cl, %al
        movabs  $0x1212121212121212, %rcx
        cmp     %rcx, %r12
        setne   %cl
        shl     $2, %cl
        or      %cl, %al
        movabs  $0x1313131313131313, %rcx
        cmp     %rcx, %r13
        setne   %cl
        shl     $3, %cl
        or      %cl, %al
        movabs  $0x1414141414141414, %rcx
        cmp     %rcx, %r14
        setne   %cl
        shl     $4, %cl
        or      %cl, %al
        movabs  $0x1515151515151515, %rcx
        cmp     %rcx, %r15
        setne   %cl
        shl     $5, %cl
        or      %cl, %al
        add     $8, %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        ret

        .section .note.GNU-stack,"",@progbits

# Frame-form PLC code for the marshalling tests: hands the frame (at entry RSP + 8) and RBX to the
# Microsoft x64 function in g_frameTarget, keeping the frame clear of that function's home area.
        .data
        .globl  g_frameTarget
        .hidden g_frameTarget
        .p2align 3
g_frameTarget:  .quad 0
        .text
        .globl  PlcFrameTrampoline
        .hidden PlcFrameTrampoline
PlcFrameTrampoline:
        sub     $40, %rsp
        lea     48(%rsp), %rcx
        mov     %rbx, %rdx
        call    *g_frameTarget(%rip)
        add     $40, %rsp
        ret
        .section .note.GNU-stack,"",@progbits
