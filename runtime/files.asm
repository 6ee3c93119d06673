; Console input and files: standard input by lines, whole files, files read piece by piece, and
; writing a whole file.

; kp_readline: no argument -> rax = new text: the next line of standard input without its line
; end (LF or CR LF; a last line may have none), the empty text at the end of the input. One read
; may return several lines (piped or typed-ahead input): the bytes after the first line stay in
; rl_buf for the following calls, so each call gives one line and nothing is lost. rl_ended
; becomes 1 when the call found no line at all, only the end of the input, else 0, so that an
; empty line and the end can be told apart; volatile
kp_readline:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    and rsp, -16
    sub rsp, 48
    mov qword [rl_ended], 0
    ; rbx = the line's block, rsi = its length, rdi = its capacity (without the NUL)
    mov ecx, 256
    call kp_alloc_text
    mov rbx, rax
    xor esi, esi
    mov edi, 255
.rl_next:
    mov rax, [rl_pos]
    cmp rax, [rl_len]
    jb short .rl_scan
    ; everything read before is used up: one read refills the buffer
    mov dword [written], 0
    mov rcx, [stdin_h]
    lea rdx, [rl_buf]
    mov r8d, 4096
    lea r9, [written]
    mov qword [rsp+32], 0
    call ReadFile
    mov eax, [written]
    mov qword [rl_pos], 0
    mov [rl_len], rax
    test eax, eax
    jnz short .rl_scan
    ; nothing more to read: a last line without a line end is still a line
    test rsi, rsi
    jnz near .rl_trim
    mov qword [rl_ended], 1
    jmp near .rl_trim
.rl_scan:
    ; r12 = the bytes up to the next LF (or to the end of the buffer), r13 = 1 when it is there
    mov rcx, [rl_pos]
    mov rdx, [rl_len]
    lea r8, [rl_buf]
    mov rax, rcx
    xor r13d, r13d
.rl_find:
    cmp rax, rdx
    jae short .rl_found
    cmp byte [r8+rax], 10
    je short .rl_lf
    inc rax
    jmp short .rl_find
.rl_lf:
    mov r13d, 1
.rl_found:
    sub rax, rcx
    mov r12, rax
    lea rax, [rsi+r12]
    cmp rax, rdi
    jbe short .rl_copy
    ; a longer line: a block of twice the capacity (or more), the bytes so far copied over
    add rdi, rdi
    cmp rax, rdi
    cmova rdi, rax
    lea rcx, [rdi+1]
    call kp_alloc
    xor ecx, ecx
.rl_move:
    cmp rcx, rsi
    jae short .rl_moved
    mov dl, [rbx+rcx]
    mov [rax+rcx], dl
    inc rcx
    jmp short .rl_move
.rl_moved:
    mov rbx, rax
.rl_copy:
    mov rcx, [rl_pos]
    lea r8, [rl_buf]
    xor edx, edx
.rl_byte:
    cmp rdx, r12
    jae short .rl_copied
    mov al, [r8+rcx]
    mov [rbx+rsi], al
    inc rcx
    inc rdx
    inc rsi
    jmp short .rl_byte
.rl_copied:
    add rcx, r13
    mov [rl_pos], rcx
    test r13d, r13d
    jz near .rl_next
.rl_trim:
    test rsi, rsi
    jz short .rl_done
    cmp byte [rbx+rsi-1], 13
    jne short .rl_done
    dec rsi
    jmp short .rl_trim
.rl_done:
    mov byte [rbx+rsi], 0
    mov rax, rbx
    lea rsp, [rbp-40]
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_readfile: rcx = path -> rax = new text of the whole file (up to a NUL), or kp_nofile; volatile
kp_readfile:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 48
    call kp_file_open
    mov rbx, rax
    mov qword [fsize], 0
    mov rcx, rax
    lea rdx, [fsize]
    call GetFileSizeEx
    mov rcx, [fsize]
    inc rcx
    call kp_alloc_text
    mov rsi, rax
    mov dword [written], 0
    mov rcx, rbx
    mov rdx, rsi
    mov r8, [fsize]
    lea r9, [written]
    mov qword [rsp+32], 0
    call ReadFile
    mov eax, [written]
    mov byte [rsi+rax], 0
    mov rcx, rbx
    call CloseHandle
    mov rax, rsi
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_file_open: rcx = path -> rax = handle open for reading, kp_nofile if it cannot be opened; volatile
kp_file_open:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 64
    mov edx, 0x80000000
    mov r8d, 1
    xor r9d, r9d
    mov qword [rsp+32], 3
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    mov [rsp+56], rcx
    call CreateFileA
    cmp rax, -1
    je short .fo_failed
    mov rsp, rbp
    pop rbp
    ret
.fo_failed:
    mov rcx, [rsp+56]
    jmp near kp_nofile_at

; kp_file_read_chunk: rcx = handle, rdx = n -> rax = new text of at most n bytes (empty: end, n <= 0, bad handle); volatile
kp_file_read_chunk:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    and rsp, -16
    sub rsp, 48
    mov rbx, rcx
    mov rdi, rdx
    test rdx, rdx
    jg short .rc_alloc
    xor edi, edi
.rc_alloc:
    lea rcx, [rdi+1]
    call kp_alloc_text
    mov rsi, rax
    test rdi, rdi
    jz short .rc_done
    mov dword [written], 0
    mov rcx, rbx
    mov rdx, rsi
    mov r8, rdi
    lea r9, [written]
    mov qword [rsp+32], 0
    call ReadFile
    mov eax, [written]
    mov byte [rsi+rax], 0
.rc_done:
    mov rax, rsi
    lea rsp, [rbp-24]
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_file_eof: rcx = handle -> rax = 1 when its position is at or past its size (also when unknown), else 0; volatile
kp_file_eof:
    ; a handle whose size or position cannot be queried counts as at its end, so read loops end
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    lea rdx, [fsize]
    call GetFileSizeEx
    test eax, eax
    jz short .fe_bad
    mov rcx, rbx
    xor edx, edx
    lea r8, [filepos]
    mov r9d, 1
    call SetFilePointerEx
    test eax, eax
    jz short .fe_bad
    xor eax, eax
    mov rcx, [filepos]
    cmp rcx, [fsize]
    setge al
    jmp short .fe_done
.fe_bad:
    mov eax, 1
.fe_done:
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_file_close: rcx = handle -> rax = CloseHandle's answer (non-zero on success); volatile
kp_file_close:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    call CloseHandle
    mov eax, eax
    mov rsp, rbp
    pop rbp
    ret

; kp_writefile: rcx = path, rdx = text -> rax = 1, the file replaced by the text, or kp_nofile; volatile
kp_writefile:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 64
    mov rsi, rdx
    mov edx, 0x40000000
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 2
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    call CreateFileA
    cmp rax, -1
    je near kp_nofile
    mov rbx, rax
    mov rcx, rsi
    call kp_strlen
    mov rcx, rbx
    mov rdx, rsi
    mov r8, rax
    lea r9, [written]
    mov qword [rsp+32], 0
    call WriteFile
    mov rcx, rbx
    call CloseHandle
    mov eax, 1
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret
