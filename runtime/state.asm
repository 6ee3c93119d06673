; The state a program of a REPL session leaves for the next one: written by kpemit only into
; the programs of a session, after the error entries. Conventions as in runtime.h.
;
; kpemit adds, in the data section, kp_data_lo and kp_data_hi around the whole section and the
; table kp_state_globals: the count of globals, then per global the addresses of its name, of
; its cell and of its kind's descriptor (values.asm). The file holds, all words little-endian:
; "KPSTATE1", kp_data_lo, kp_data_hi, heap_base, heap_cur, the address of kp_kd_i (the runtime's
; own descriptors of ints, floats and texts, three bytes in a row) and the count of globals;
; per global the address of its name, its word and the address of its descriptor; then the
; bytes of the data section and those of the heap. Whoever reads it knows every value from its
; descriptor and finds every address it reaches among those bytes; nothing is followed here.

; kp_state_load: no argument; the objects that kpemit wrote from the state of the session's last
; program become heap blocks. kp_state_objects holds their count, then per object the address
; of its template (a word for the address of its copy, then the object's words) and its size;
; kp_state_refs holds their count, then the addresses of the template words that name another
; template. Each object gets its block, each such word the block of the template it names, and
; each block its template's words; volatile
kp_state_load:
    push rbx
    push rsi
    push rdi
    push r12
    lea r12, [kp_state_objects+8]
    mov rbx, [kp_state_objects]
.sl_block:
    test rbx, rbx
    jz short .sl_refs
    mov rcx, [r12+8]
    call kp_alloc
    mov rcx, [r12]
    mov [rcx], rax
    add r12, 16
    dec rbx
    jmp short .sl_block
.sl_refs:
    lea rsi, [kp_state_refs+8]
    mov rbx, [kp_state_refs]
.sl_ref:
    test rbx, rbx
    jz short .sl_copies
    mov rcx, [rsi]
    mov rax, [rcx]
    mov rax, [rax]
    mov [rcx], rax
    add rsi, 8
    dec rbx
    jmp short .sl_ref
.sl_copies:
    lea r12, [kp_state_objects+8]
    mov rbx, [kp_state_objects]
.sl_copy:
    test rbx, rbx
    jz short .sl_done
    mov rsi, [r12]
    mov rdi, [rsi]
    add rsi, 8
    mov rcx, [r12+8]
    shr rcx, 3
    rep movsq
    add r12, 16
    dec rbx
    jmp short .sl_copy
.sl_done:
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_state_save: rcx = path -> the state written to the file (replaced), rax = 1; rax = 0 when
; the file cannot be made or written whole; volatile
kp_state_save:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 64
    mov r12, rcx
    ; rdi = the header and the table of globals, rbx = its size
    mov rbx, [kp_state_globals]
    lea rcx, [rbx+rbx*2]
    lea rcx, [rcx*8+56]
    mov rbx, rcx
    call kp_alloc_text
    mov rdi, rax
    mov rax, 'KPSTATE1'
    mov [rdi], rax
    lea rax, [kp_data_lo]
    mov [rdi+8], rax
    lea rax, [kp_data_hi]
    mov [rdi+16], rax
    mov rax, [heap_base]
    mov [rdi+24], rax
    mov rax, [heap_cur]
    mov [rdi+32], rax
    lea rax, [kp_kd_i]
    mov [rdi+40], rax
    mov rcx, [kp_state_globals]
    mov [rdi+48], rcx
    lea rsi, [kp_state_globals+8]
    lea rdx, [rdi+56]
.ss_global:
    test rcx, rcx
    jz short .ss_open
    mov rax, [rsi]
    mov [rdx], rax
    mov rax, [rsi+8]
    mov rax, [rax]
    mov [rdx+8], rax
    mov rax, [rsi+16]
    mov [rdx+16], rax
    add rsi, 24
    add rdx, 24
    dec rcx
    jmp short .ss_global
.ss_open:
    ; CreateFileA(path, GENERIC_WRITE, no sharing, no security, CREATE_ALWAYS 2, 0, no template)
    mov rcx, r12
    mov edx, 0x40000000
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 2
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    call CreateFileA
    cmp rax, -1
    je short .ss_failed
    mov r12, rax
    mov rcx, rdi
    mov rdx, rbx
    call .ss_write
    mov rsi, rax
    lea rcx, [kp_data_lo]
    lea rdx, [kp_data_hi]
    sub rdx, rcx
    call .ss_write
    and rsi, rax
    mov rcx, [rdi+24]
    mov rdx, [rdi+32]
    sub rdx, rcx
    call .ss_write
    and rsi, rax
    mov rcx, r12
    call CloseHandle
    mov rax, rsi
    jmp short .ss_done
.ss_failed:
    xor eax, eax
.ss_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
; rcx = bytes, rdx = their count -> written to the file r12 in pieces of at most 1 GiB;
; rax = 1 when all were written, else 0
.ss_write:
    push rsi
    push rdi
    sub rsp, 40
    mov rsi, rcx
    mov rdi, rdx
.sw_next:
    mov eax, 1
    test rdi, rdi
    jz short .sw_done
    mov rcx, r12
    mov rdx, rsi
    mov r8, rdi
    mov eax, 0x40000000
    cmp r8, rax
    cmova r8, rax
    mov qword [written], 0
    lea r9, [written]
    mov qword [rsp+32], 0
    call WriteFile
    test eax, eax
    jz short .sw_failed
    mov eax, [written]
    test eax, eax
    jz short .sw_failed
    add rsi, rax
    sub rdi, rax
    jmp short .sw_next
.sw_failed:
    xor eax, eax
.sw_done:
    add rsp, 40
    pop rdi
    pop rsi
    ret
