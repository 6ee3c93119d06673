; Console output: texts, integers and lists written to standard output or standard error.

; kp_print_str: rcx = text; writes it to standard output -> rax = WriteFile's answer; volatile
kp_print_str:
    mov r10, [stdout_h]
    jmp short kp_write_handle

; kp_print_err: rcx = text; writes it to standard error -> rax = WriteFile's answer; volatile
kp_print_err:
    mov r10, [stderr_h]

; kp_write_handle: r10 = handle, rcx = text; one WriteFile call -> rax = its answer. When a
; write to standard output fails (its reader has gone, as `prog | head -1` does, or it was
; closed), nothing the program prints can arrive any more: the program ends at once and
; quietly with exit code 141, as console programs conventionally end there, rather than
; running on without output; volatile
kp_write_handle:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 48
    mov [rsp+40], r10
    call kp_strlen
    mov rdx, rcx
    mov r8, rax
    mov rcx, r10
    lea r9, [written]
    mov qword [rsp+32], 0
    call WriteFile
    test eax, eax
    jz short .wh_failed
.wh_done:
    mov rsp, rbp
    pop rbp
    ret
.wh_failed:
    mov rcx, [rsp+40]
    cmp rcx, [stdout_h]
    jne short .wh_done
    mov ecx, 141
    call ExitProcess

; kp_print_int: rcx = integer; writes its decimal text to standard output; volatile
kp_print_int:
    call kp_format_int
    jmp short kp_print_str

; kp_print_int_err: rcx = integer; writes its decimal text to standard error; volatile
kp_print_int_err:
    call kp_format_int
    jmp short kp_print_err

; kp_print_list: rcx = list, dl = 1 for texts; writes {a, b} to standard output (other items as integers); volatile
kp_print_list:
    mov r9, [stdout_h]
.pl_body:
    ; r9 = the handle to write to
    push rbx
    push rsi
    push rdi
    push r12
    mov rbx, rcx
    movzx edi, dl
    mov r12, r9
    lea rcx, [`{`]
    mov r10, r12
    call kp_write_handle
    xor esi, esi
.pl_next:
    cmp rsi, [rbx]
    jge short .pl_done
    test rsi, rsi
    jz short .pl_item
    lea rcx, [`, `]
    mov r10, r12
    call kp_write_handle
.pl_item:
    mov rcx, [rbx+16]
    mov rcx, [rcx+rsi*8]
    test edi, edi
    jnz short .pl_write
    call kp_format_int
.pl_write:
    mov r10, r12
    call kp_write_handle
    inc rsi
    jmp short .pl_next
.pl_done:
    lea rcx, [`}`]
    mov r10, r12
    call kp_write_handle
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_print_list_err: rcx = list, dl = 1 for texts; writes {a, b} to standard error; volatile
kp_print_list_err:
    mov r9, [stderr_h]
    jmp short kp_print_list.pl_body
