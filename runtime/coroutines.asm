; Coroutines: each with its own stack and handler stack, switched at yield and at their end
; by the scheduler.

; kp_coro_switch: rcx = context to resume -> returns when a later switch resumes the caller's context; volatile
kp_coro_switch:
    ; xmm8-xmm15, which routines keep across calls, wait on the stack that is left
    sub rsp, 64
    movsd [rsp], xmm8
    movsd [rsp+8], xmm9
    movsd [rsp+16], xmm10
    movsd [rsp+24], xmm11
    movsd [rsp+32], xmm12
    movsd [rsp+40], xmm13
    movsd [rsp+48], xmm14
    movsd [rsp+56], xmm15
    mov r8, rcx
    mov rax, [coro_current]
    mov [rax], rsp
    ; the collector scans the stack that is left from here up: its owner notes the place
    mov rdx, [rax+1640]
    test rdx, rdx
    jz short .sw_main
    mov [rdx+1632], rsp
    jmp short .sw_saved
.sw_main:
    mov [gc_main_low], rsp
.sw_saved:
    mov [rax+8], rbx
    mov [rax+16], rbp
    mov [rax+24], rsi
    mov [rax+32], rdi
    mov [rax+40], r12
    mov [rax+48], r13
    mov [rax+56], r14
    mov [rax+64], r15
    mov rdx, [g_exc_top]
    mov [rax+80], rdx
    lea rsi, [g_exc_rbp]
    lea rdi, [rax+88]
    mov ecx, 64
    rep movsq
    lea rsi, [g_exc_rsp]
    lea rdi, [rax+600]
    mov ecx, 64
    rep movsq
    lea rsi, [g_exc_tgt]
    lea rdi, [rax+1112]
    mov ecx, 64
    rep movsq
    mov [coro_current], r8
    mov rdx, [r8+80]
    mov [g_exc_top], rdx
    lea rsi, [r8+88]
    lea rdi, [g_exc_rbp]
    mov ecx, 64
    rep movsq
    lea rsi, [r8+600]
    lea rdi, [g_exc_rsp]
    mov ecx, 64
    rep movsq
    lea rsi, [r8+1112]
    lea rdi, [g_exc_tgt]
    mov ecx, 64
    rep movsq
    mov rsp, [r8]
    mov rbx, [r8+8]
    mov rbp, [r8+16]
    mov rsi, [r8+24]
    mov rdi, [r8+32]
    mov r12, [r8+40]
    mov r13, [r8+48]
    mov r14, [r8+56]
    mov r15, [r8+64]
    movsd xmm8, [rsp]
    movsd xmm9, [rsp+8]
    movsd xmm10, [rsp+16]
    movsd xmm11, [rsp+24]
    movsd xmm12, [rsp+32]
    movsd xmm13, [rsp+40]
    movsd xmm14, [rsp+48]
    movsd xmm15, [rsp+56]
    add rsp, 64
    ret

; kp_coro_spawn: rcx = entry address of a function, rdx = the number of its arguments, r8 =
; where they lie (the last one lowest, as a call pushes them); queues it as a new coroutine,
; its arguments copied onto its stack; volatile
kp_coro_spawn:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    mov rsi, rcx
    mov rdi, rdx
    mov r12, r8
    mov ecx, 1664
    call kp_alloc
    mov rbx, rax
    ; the stack, from low to high: one reserved page, so that a runaway write faults instead
    ; of overwriting other memory; a 16 KiB red zone whose top page is a guard page, so that
    ; an overflow raises an exception with room below it for the handler to run; then the
    ; 65536 usable bytes. The guard page's address is kept after the context's saved arrays.
    xor ecx, ecx
    mov edx, 86016
    mov r8d, 0x2000
    mov r9d, 1
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    lea rcx, [rax+4096]
    mov edx, 81920
    mov r8d, 0x1000
    mov r9d, 4
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    lea rcx, [rax+12288]
    mov [rbx+1624], rcx
    mov edx, 4096
    mov r8d, 0x1000
    mov r9d, 0x104
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    add rax, 4096
    ; the first switch returns into the entry; a plain return from it lands in kp_coro_exit;
    ; above that lie the arguments as a call leaves them, in at least four words (zero ones
    ; standing in for missing arguments) and an even number, so that the entry starts with
    ; the stack aligned as after a call
    lea rcx, [rdi+1]
    and rcx, -2
    mov edx, 4
    cmp rcx, rdx
    cmovb rcx, rdx
    shl rcx, 3
    lea rdx, [rax+65536-16]
    sub rdx, rcx
    mov [rdx], rsi
    lea rcx, [kp_coro_exit]
    mov [rdx+8], rcx
    xor ecx, ecx
.cs_argument:
    cmp rcx, rdi
    jae short .cs_arguments
    mov rax, [r12+rcx*8]
    mov [rdx+rcx*8+16], rax
    inc rcx
    jmp short .cs_argument
.cs_arguments:
    ; the first switch into it takes its float registers from the 64 bytes below
    lea rcx, [rdx-64]
    mov [rbx], rcx
    ; after the guard page's address: where its stack was left (at 1632), the owner of that
    ; stack (itself, at 1640) and the links of the live coroutines (next at 1648, previous at
    ; 1656), whose stacks the collector scans
    mov [rbx+1632], rdx
    mov [rbx+1640], rbx
    mov rax, [gc_coros]
    mov [rbx+1648], rax
    test rax, rax
    jz short .cs_live
    mov [rax+1656], rbx
.cs_live:
    mov [gc_coros], rbx
    cmp qword [coro_ready], 0
    jne short .cs_queue
    mov ecx, 8
    call kp_list_new
    mov [coro_ready], rax
.cs_queue:
    mov rcx, [coro_ready]
    mov rdx, rbx
    call kp_list_push
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_coro_yield: no argument; runs the scheduler, returns when it resumes us (at once outside coroutines); volatile
kp_coro_yield:
    mov rcx, [sched_ctx]
    test rcx, rcx
    jz short .cy_none
    cmp rcx, [coro_current]
    je short .cy_none
    call kp_coro_switch
.cy_none: ret

; kp_coro_finish: no argument, rax = result; ends the coroutine (or returns from a called one); changes r10
kp_coro_finish:
    ; only a spawned function's own frame has kp_coro_exit as its return address; any other
    ; caller (a direct call, from the main program or inside a coroutine) gets an ordinary
    ; return of that function with rax kept
    lea r10, [kp_coro_exit]
    cmp [rbp+8], r10
    je short kp_coro_exit
    mov rsp, rbp
    pop rbp
    ret

; kp_coro_exit: no argument; return address of every spawned function: finishes the coroutine; never returns
kp_coro_exit:
    mov rax, [coro_current]
    mov qword [rax+72], 1
    mov rcx, [sched_ctx]
    call kp_coro_switch
    jmp short kp_coro_exit

; kp_run_coroutines: no argument; runs the queued coroutines, the last queued first and one that yields after all the others, until none is left; volatile
kp_run_coroutines:
    ; the state of an enclosing scheduler is kept, so a coroutine may run coroutines too
    push rbx
    push rsi
    push rdi
    mov rsi, [sched_ctx]
    mov rdi, [coro_current]
    mov ecx, 1664
    call kp_alloc
    mov [sched_ctx], rax
    mov [coro_current], rax
    ; a scheduler started inside a coroutine runs on that coroutine's stack, so it shares
    ; the coroutine's guard page and stack owner (0 on the main stack)
    test rdi, rdi
    jz short .rn_next
    mov rcx, [rdi+1624]
    mov [rax+1624], rcx
    mov rcx, [rdi+1640]
    mov [rax+1640], rcx
.rn_next:
    mov rcx, [coro_ready]
    test rcx, rcx
    jz short .rn_done
    cmp qword [rcx], 0
    je short .rn_done
    call kp_list_pop
    mov rbx, rax
    mov rcx, rax
    call kp_coro_switch
    cmp qword [rbx+72], 1
    jne short .rn_again
    mov rcx, rbx
    call kp_coro_release
    jmp short .rn_next
.rn_again:
    ; a coroutine that yielded goes behind every other ready one: to the front of the list,
    ; whose end is taken first, so that waiting coroutines take turns
    mov rcx, [coro_ready]
    mov rdx, rbx
    call kp_list_push
    mov rcx, [coro_ready]
    mov rax, [rcx]
    mov rdx, [rcx+16]
.rn_shift:
    dec rax
    jz short .rn_front
    mov r8, [rdx+rax*8-8]
    mov [rdx+rax*8], r8
    jmp short .rn_shift
.rn_front:
    mov [rdx], rbx
    jmp short .rn_next
.rn_done:
    mov [sched_ctx], rsi
    mov [coro_current], rdi
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_coro_rearm: like kp_stack_rearm, after an overflow of the running coroutine's stack:
; its guard page (kept in its context) becomes a guard page again, then "stack overflow".
kp_coro_rearm:
    sub rsp, 32
    mov rax, [coro_current]
    mov rcx, [rax+1624]
    mov edx, 4096
    mov r8d, 0x1000
    mov r9d, 0x104
    call VirtualAlloc
    jmp near kp_stackover

; kp_coro_release: rcx = context of a finished coroutine; takes it out of the live coroutines
; and gives its stack back to the system (the context itself is a heap block like any other);
; volatile
kp_coro_release:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    mov rax, [rcx+1648]
    mov rdx, [rcx+1656]
    test rdx, rdx
    jz short .cr_first
    mov [rdx+1648], rax
    jmp short .cr_next
.cr_first:
    mov [gc_coros], rax
.cr_next:
    test rax, rax
    jz short .cr_stack
    mov [rax+1656], rdx
.cr_stack:
    ; the stack's reservation starts 16 KiB below its guard page
    mov rcx, [rcx+1624]
    sub rcx, 16384
    call kp_vm_release
    mov rsp, rbp
    pop rbp
    ret
