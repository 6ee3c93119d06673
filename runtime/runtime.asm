; The runtime library of every Kelpa program, written by kpemit after the program's routines.
; Conventions: arguments in rcx, rdx, r8 (xmm0 for a double), result in rax; rbx, rbp, rsi,
; rdi and r12-r15 are kept; rax, rcx, rdx, r8-r11 and xmm0-xmm5 may change. A routine that
; calls the operating system aligns the stack itself. `text` in backquotes is replaced by the
; pool label of that text; comments and blank lines are not written out.

; kp_alloc: rcx = size -> rax = new zeroed block (16-byte aligned); changes only rcx, rax, r10
kp_alloc:
    add rcx, 15
    jc kp_oom
    and rcx, -16
    mov rax, [heap_cur]
    mov r10, [heap_end]
    sub r10, rax
    cmp rcx, r10
    ja kp_oom
    add rcx, rax
    mov [heap_cur], rcx
    ret

; kp_strlen: rcx = text -> rax = length in bytes; changes only rax
kp_strlen:
    xor eax, eax
.lsl:
    cmp byte [rcx+rax], 0
    je .dsl
    inc rax
    jmp .lsl
.dsl: ret

; kp_list_new: rcx = capacity -> rax = new empty list
kp_list_new:
    push rbx
    mov rbx, rcx
    mov ecx, 24
    call kp_alloc
    mov r11, rax
    lea rcx, [rbx*8]
    call kp_alloc
    mov qword [r11], 0
    mov [r11+8], rbx
    mov [r11+16], rax
    mov rax, r11
    pop rbx
    ret

; kp_init_argv: builds g_argv, the list of command-line arguments after the program name
kp_init_argv:
    mov ecx, 4
    call kp_list_new
    mov [g_argv], rax
    ret

; kp_print_str: rcx = text; writes it to standard output
kp_print_str:
    mov r10, [stdout_h]
    jmp kp_write_handle

; kp_print_err: rcx = text; writes it to standard error
kp_print_err:
    mov r10, [stderr_h]
; kp_write_handle: r10 = handle, rcx = text; one WriteFile call
kp_write_handle:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 48
    call kp_strlen
    mov rdx, rcx
    mov r8, rax
    mov rcx, r10
    lea r9, [written]
    mov qword [rsp+32], 0
    call WriteFile
    mov rsp, rbp
    pop rbp
    ret

; kp_print_int: rcx = integer; writes its decimal text to standard output
kp_print_int:
    call kp_format_int
    jmp kp_print_str

; kp_print_int_err: rcx = integer; writes its decimal text to standard error
kp_print_int_err:
    call kp_format_int
    jmp kp_print_err

; kp_format_int: rcx = integer -> rcx = its decimal text in numbuf (no allocation)
kp_format_int:
    lea r9, [numbuf+30]
    mov byte [r9], 0
    mov rax, rcx
    xor r8d, r8d
    test rax, rax
    jns .fdig
    neg rax
    mov r8d, 1
.fdig:
    mov r10, 10
.fnext:
    xor edx, edx
    div r10
    add dl, '0'
    dec r9
    mov [r9], dl
    test rax, rax
    jnz .fnext
    test r8d, r8d
    jz .fdone
    dec r9
    mov byte [r9], '-'
.fdone:
    mov rcx, r9
    ret

; kp_print_list: rcx = list, dl = 1 for a list of texts; writes {a, b} to standard output
kp_print_list:
    push rbx
    push rsi
    push rdi
    mov rbx, rcx
    movzx edi, dl
    lea rcx, [`{`]
    call kp_print_str
    xor esi, esi
.pl_next:
    cmp rsi, [rbx]
    jge .pl_done
    test rsi, rsi
    jz .pl_item
    lea rcx, [`, `]
    call kp_print_str
.pl_item:
    mov rcx, [rbx+16]
    mov rcx, [rcx+rsi*8]
    test edi, edi
    jz .pl_int
    call kp_print_str
    jmp .pl_step
.pl_int:
    call kp_print_int
.pl_step:
    inc rsi
    jmp .pl_next
.pl_done:
    lea rcx, [`}`]
    call kp_print_str
    pop rdi
    pop rsi
    pop rbx
    ret
