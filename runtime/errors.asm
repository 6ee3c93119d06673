; Errors and handlers: the stack-overflow guard, and the try/catch handler stack. The error
; entries themselves (kp_div0 ... kp_nokey) are written by kpemit from its table.

; kp_guard_init: no argument; installs kp_stack_fault as the first vectored exception handler,
; so that a stack overflow becomes the "stack overflow" runtime error instead of a silent death.
; AddVectoredExceptionHandler is found in the loaded KERNEL32.DLL's export table because the
; program imports only a fixed set of functions. Nothing happens if it cannot be found; volatile
kp_guard_init:
    push rbp
    mov rbp, rsp
    and rsp, -16
    ; shadow area, then a module name at [rsp+32] and a function name at [rsp+64] (32 bytes each)
    sub rsp, 96
    mov rax, 'KERNEL32'
    mov [rsp+32], rax
    mov dword [rsp+40], '.DLL'
    mov byte [rsp+44], 0
    mov rax, 'AddVecto'
    mov [rsp+64], rax
    mov rax, 'redExcep'
    mov [rsp+72], rax
    mov rax, 'tionHand'
    mov [rsp+80], rax
    mov dword [rsp+88], 'ler'
    lea rcx, [rsp+32]
    lea rdx, [rsp+64]
    call kp_resolve
    test rax, rax
    jz short .gi_done
    mov ecx, 1
    lea rdx, [kp_stack_fault]
    call rax
.gi_done:
    mov rsp, rbp
    pop rbp
    ret

; kp_stack_fault: rcx = EXCEPTION_POINTERS of an exception -> kp_internal_fault for a hardware
; fault in the program's own code (below); else eax = -1 to resume the thread
; at kp_stack_rearm for an overflow of the main stack (0xC00000FD), or at kp_coro_rearm for
; an overflow of a coroutine's stack (0x80000001, its guard page touched while the stack
; pointer lies in its red zone), else 0 to let the next handler look at it. The overflowing
; stack has little room left, so the thread resumes on a part of its stack whose frames are
; abandoned anyway: 16 KiB below the top of the stack, or lower, just below the stack pointer
; of the innermost try, whose frames above still live; changes rax, rdx, r10
kp_stack_fault:
    mov rax, [rcx]
    cmp dword [rax], 0xC00000FD
    je short .sf_main
    cmp dword [rax], 0x80000001
    jne near .sf_pass
    mov rax, [coro_current]
    test rax, rax
    jz near .sf_pass
    mov r10, [rax+1624]
    test r10, r10
    jz near .sf_pass
    ; the red zone runs from 12 KiB below the guard page to its end, where the usable stack
    ; begins; a push from that very end faults with the stack pointer still there
    mov rdx, [rcx+8]
    mov rdx, [rdx+0x98]
    sub rdx, r10
    add rdx, 12288
    cmp rdx, 16384
    ja short .sf_pass
    ; the top of the usable stack lies 69632 bytes above the guard page
    lea rdx, [r10+69632-16384]
    call .sf_below_try
    ; a try saved too near the bottom of the usable stack leaves no room there: run below
    ; the guard page instead, in the rest of the red zone
    add r10, 4096+2048
    cmp rdx, r10
    jae short .sf_coro
    lea rdx, [r10-4096-2048]
.sf_coro:
    call .sf_uncaught
    lea r10, [kp_coro_rearm]
    jmp short .sf_resume
.sf_main:
    mov rdx, [gs:0x08]
    sub rdx, 16384
    call .sf_below_try
    call .sf_uncaught
    lea r10, [kp_stack_rearm]
.sf_resume:
    and rdx, -16
    mov rax, [rcx+8]
    mov [rax+0x98], rdx
    mov [rax+0xf8], r10
    mov eax, -1
    ret
.sf_pass:
    ; any other error exception (an access violation, an illegal instruction...) raised by
    ; the program's own code is an internal fault; exceptions elsewhere (the system's own
    ; libraries handle some of theirs) go on to the next handler
    mov rax, [rcx]
    mov edx, [rax]
    and edx, 0xC0000000
    cmp edx, 0xC0000000
    jne short .sf_next
    mov rdx, [rax+16]
    ; the image: its base from the process environment block, its size from its PE header
    mov r10, [gs:0x60]
    mov r10, [r10+0x10]
    cmp rdx, r10
    jb short .sf_next
    mov eax, [r10+0x3C]
    mov eax, [r10+rax+0x50]
    add rax, r10
    cmp rdx, rax
    jae short .sf_next
    mov rcx, rdx
    jmp near kp_internal_fault
.sf_next:
    xor eax, eax
    ret
; rdx = resume point -> rdx lowered to 128 bytes below the innermost try's stack pointer
; when that lies lower; changes rax
.sf_below_try:
    mov rax, [g_exc_top]
    test rax, rax
    jz short .sf_kept
    push r10
    lea r10, [g_exc_rsp]
    mov rax, [r10+rax*8-8]
    pop r10
    sub rax, 128
    cmp rax, rdx
    jae short .sf_kept
    mov rdx, rax
.sf_kept: ret
; rcx = EXCEPTION_POINTERS, rdx = resume point -> with no try to catch the error, the stack
; and frame pointers of the overflow noted in err_fault_rsp and err_fault_rbp, and rdx the
; top of err_stack: the report of
; the calls reads them where the overflow left them; changes rax
.sf_uncaught:
    cmp qword [g_exc_top], 0
    jne short .sf_caught
    mov rax, [rcx+8]
    mov rax, [rax+0xa0]
    mov [err_fault_rbp], rax
    mov rax, [rcx+8]
    mov rax, [rax+0x98]
    mov [err_fault_rsp], rax
    lea rdx, [err_stack+16384]
.sf_caught: ret

; kp_internal_fault: rcx = code address of a hardware fault in the program; writes "runtime
; error: internal fault at 0x" and the address in hex on standard error and exits with code
; 1: no handler can trust the program's state after it; never returns
kp_internal_fault:
    and rsp, -16
    sub rsp, 64
    mov [rsp+32], rcx
    lea rcx, [`runtime error: internal fault at 0x`]
    call kp_print_err
    mov rax, [rsp+32]
    lea r8, [rsp+40]
    mov ecx, 16
.if_digit:
    rol rax, 4
    mov edx, eax
    and edx, 15
    add edx, '0'
    cmp edx, '9'
    jbe short .if_put
    add edx, 'A'-'9'-1
.if_put:
    mov [r8], dl
    inc r8
    dec ecx
    jnz short .if_digit
    mov byte [r8], 0
    lea rcx, [rsp+40]
    call kp_print_err
    lea rcx, [str_nl]
    call kp_print_err
    mov ecx, 1
    call ExitProcess

; kp_stack_rearm: entered with a 16-byte aligned stack instead of called after a stack
; overflow; the overflow used up the stack's guard page, without which the next overflow
; would kill the program silently. So one page 16 KiB above the lowest address of the stack
; (gs:[0x1478]) becomes a guard page again, and the overflow is the "stack overflow" error.
kp_stack_rearm:
    sub rsp, 32
    mov rcx, [gs:0x1478]
    add rcx, 16384
    mov edx, 4096
    mov r8d, 0x1000
    mov r9d, 0x104
    call VirtualAlloc
    jmp near kp_stackover

; kp_exc_push: rcx = catch address; records it with the caller's rbp, rsp (65th: kp_oom); changes only rax, r10, r11
kp_exc_push:
    ; the arrays hold 64 handlers; a 65th raises "out of memory", caught by the 64th
    mov rax, [g_exc_top]
    cmp rax, 64
    jae near kp_oom
    lea r10, [g_exc_rbp]
    mov [r10+rax*8], rbp
    lea r10, [g_exc_rsp]
    lea r11, [rsp+8]
    mov [r10+rax*8], r11
    lea r10, [g_exc_tgt]
    mov [r10+rax*8], rcx
    inc rax
    mov [g_exc_top], rax
    ret

; kp_exc_pop: no argument; removes the innermost handler, if any; changes rax
kp_exc_pop:
    mov rax, [g_exc_top]
    test rax, rax
    jz short .xp_done
    dec rax
    mov [g_exc_top], rax
.xp_done: ret

; The details of an error, for its report: a routine that raises an error and knows more (the
; index and the length, the text that is no number, the file, the key) leaves them through one
; of the entries below. err_detail_kind says which error they belong to (1 index, 2 number,
; 3 file, 4 key) and err_detail_rsp where the error was raised, so that the details of an
; earlier, caught error are never taken for those of another one.

; kp_oob_list: rcx = list, rdx = index; notes them, then kp_oob
kp_oob_list:
    mov [err_detail_a], rdx
    mov rax, [rcx]
    mov [err_detail_b], rax

; kp_oob_noted: err_detail_a = index, err_detail_b = length; notes them, then kp_oob
kp_oob_noted:
    mov qword [err_detail_kind], 1
    mov [err_detail_rsp], rsp
    jmp near kp_oob

; kp_oob_text: rdx = index, rax = length of the text; notes them, then kp_oob
kp_oob_text:
    mov [err_detail_a], rdx
    mov [err_detail_b], rax
    jmp short kp_oob_noted

; kp_badnum_at: r11 = the text that is no number; notes it, then kp_badnum
kp_badnum_at:
    mov [err_detail_a], r11
    mov qword [err_detail_kind], 2
    mov [err_detail_rsp], rsp
    jmp near kp_badnum

; kp_nofile_at: rcx = path, right after the failed call; notes it and the system's error code, then kp_nofile
kp_nofile_at:
    mov [err_detail_a], rcx
    mov eax, [gs:0x68]
    mov [err_detail_b], rax
    mov qword [err_detail_kind], 3
    mov [err_detail_rsp], rsp
    jmp near kp_nofile

; kp_nokey_at: rdx = the key that is missing; notes it, then kp_nokey
kp_nokey_at:
    mov [err_detail_a], rdx
    mov qword [err_detail_kind], 4
    mov [err_detail_rsp], rsp
    jmp near kp_nokey

; errors_bss: what a stack overflow leaves for the report of the calls: the stack and frame
; pointers where it happened (0 when none was uncaught), and the stack the error path then
; runs on.
section .bss align=16
err_fault_rsp: resq 1
err_fault_rbp: resq 1
err_detail_kind: resq 1
err_detail_rsp: resq 1
err_detail_a: resq 1
err_detail_b: resq 1
err_stack: resb 16384
section .text
