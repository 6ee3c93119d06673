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

; kp_writefile: rcx = path, rdx = text -> rax = 1, the file replaced by the text, or kp_nofile.
; The text goes into a new file beside the target (the path followed by ".kptmp" and eight
; hexadecimal digits), which then replaces the target in one step (MoveFileExA, replacing and
; writing through). A program that ends at any moment thus leaves the old file or the new one,
; never a part of either (at worst a stray temporary file). When the text cannot be written
; completely, the temporary file is removed, the target stays as it was, and kp_nofile is
; raised. Where no file can be made beside the target or the target cannot be replaced by
; another file (a device such as NUL or CON, a folder that lets files be written but not
; made), the text is written to the target directly, as a plain write would. MoveFileExA and DeleteFileA are found in the loaded
; KERNEL32.DLL, as the program imports only a fixed set of functions; volatile
kp_writefile:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    and rsp, -16
    ; shadow area, three stack arguments, then a function name at [rsp+64] (16 bytes)
    sub rsp, 80
    mov rdi, rcx
    mov rsi, rdx
    mov [rsp+56], rdx                   ; the text, again for a direct write
    ; r12 = the temporary file's name: the path, ".kptmp" and eight hexadecimal digits
    call kp_strlen
    mov rbx, rax
    lea rcx, [rax+16]
    call kp_alloc_text
    mov r12, rax
    xor ecx, ecx
.wf_copy:
    cmp rcx, rbx
    jae short .wf_copied
    mov al, [rdi+rcx]
    mov [r12+rcx], al
    inc rcx
    jmp short .wf_copy
.wf_copied:
    add rbx, r12
    mov dword [rbx], '.kpt'
    mov word [rbx+4], 'mp'
    mov byte [rbx+14], 0
    ; r15d counts the names still to try: another writer may hold one
    mov r15d, 16
.wf_name:
    rdtsc
    xor eax, edx
    add eax, r15d
    mov ecx, 8
.wf_digit:
    mov edx, eax
    and edx, 15
    add edx, '0'
    cmp edx, '9'
    jbe short .wf_put
    add edx, 'a' - '9' - 1
.wf_put:
    mov [rbx+rcx+5], dl
    shr eax, 4
    dec ecx
    jnz short .wf_digit
    ; CreateFileA(name, GENERIC_WRITE, no sharing, no security, CREATE_NEW 1, 0, no template)
    mov rcx, r12
    mov edx, 0x40000000
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 1
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    call CreateFileA
    cmp rax, -1
    jne short .wf_open
    dec r15d
    jnz short .wf_name
    jmp near .wf_direct
.wf_open:
    mov r13, rax
    mov rcx, rsi
    call kp_strlen
    ; r14 = the bytes still to write, at rsi; WriteFile takes at most 1 GiB per call here
    mov r14, rax
.wf_write:
    test r14, r14
    jz short .wf_written
    mov rcx, r13
    mov rdx, rsi
    mov r8, r14
    mov eax, 0x40000000
    cmp r8, rax
    cmova r8, rax
    mov qword [written], 0
    lea r9, [written]
    mov qword [rsp+32], 0
    call WriteFile
    test eax, eax
    jz short .wf_failed
    mov eax, [written]
    test eax, eax
    jz short .wf_failed
    add rsi, rax
    sub r14, rax
    jmp short .wf_write
.wf_written:
    mov rcx, r13
    call CloseHandle
    test r12, r12                       ; written to the target directly
    jz short .wf_done
    mov rax, 'MoveFile'
    mov [rsp+64], rax
    mov dword [rsp+72], 'ExA'
    lea rcx, [rsp+64]
    call kp_k32_proc
    test rax, rax
    jz short .wf_unmoved
    ; MOVEFILE_REPLACE_EXISTING 1 | MOVEFILE_WRITE_THROUGH 8
    mov rcx, r12
    mov rdx, rdi
    mov r8d, 9
    call rax
    test eax, eax
    jz short .wf_unmoved
.wf_done:
    mov eax, 1
    lea rsp, [rbp-56]
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
.wf_failed:
    mov rcx, r13
    call CloseHandle
    test r12, r12
    jz near kp_nofile
.wf_unmoved:
    mov rax, 'DeleteFi'
    mov [rsp+64], rax
    mov dword [rsp+72], 'leA'
    lea rcx, [rsp+64]
    call kp_k32_proc
    test rax, rax
    jz near kp_nofile
    mov rcx, r12
    call rax
    ; a write that failed is not tried again; a move that failed is, on the target itself
    test r14, r14
    jnz near kp_nofile
.wf_direct:
    ; CreateFileA(path, GENERIC_WRITE, no sharing, no security, CREATE_ALWAYS 2, 0, 0)
    mov rcx, rdi
    mov edx, 0x40000000
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 2
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    call CreateFileA
    cmp rax, -1
    je near kp_nofile
    xor r12d, r12d
    mov rsi, [rsp+56]
    jmp near .wf_open

; kp_fail_path: rcx = message, rdx = path -> raises the runtime error whose message is the two
; joined (as fail() does), so that the error names what it was about; never returns
kp_fail_path:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    call kp_concat
    mov rcx, rax
    call kp_fail

; kp_k32_call1: rcx = name of a KERNEL32 function, rdx = its one argument -> rax = its answer,
; and the system's error code in r8d when it is 0 (also when the function is missing, with 0
; as the code); volatile
kp_k32_call1:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 32
    mov rbx, rdx
    call kp_k32_proc
    test rax, rax
    jz short .k1_done
    mov rcx, rbx
    xor edx, edx
    call rax
    mov r8d, [gs:0x68]
.k1_done:
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_file_attrs: rcx = path -> rax = its attributes (0x10 marks a folder), or -1 when nothing
; is there; volatile
kp_file_attrs:
    mov rdx, rcx
    lea rcx, [`GetFileAttributesA`]
    call kp_k32_call1
    test rax, rax
    jz short .at_none
    cmp eax, -1
    je short .at_none
    mov eax, eax
    ret
.at_none:
    mov rax, -1
    ret

; kp_file_exists: rcx = path -> rax = 1 when it names a file (not a folder), else 0; volatile
kp_file_exists:
    call kp_file_attrs
    test rax, rax
    js short .fx_no
    test eax, 0x10
    jnz short .fx_no
    mov eax, 1
    ret
.fx_no:
    xor eax, eax
    ret

; kp_is_folder: rcx = path -> rax = 1 when it names a folder, else 0; volatile
kp_is_folder:
    call kp_file_attrs
    test rax, rax
    js short .if_no
    shr eax, 4
    and eax, 1
    ret
.if_no:
    xor eax, eax
    ret

; kp_remove_file: rcx = path -> rax = 1 when the file was removed, 0 when there was none (nor
; its folder); any other failure (a folder, a file in use, no permission) raises "runtime
; error: cannot remove file: " and the path; volatile
kp_remove_file:
    push rbx
    mov rbx, rcx
    mov rdx, rcx
    lea rcx, [`DeleteFileA`]
    call kp_k32_call1
    test eax, eax
    jnz short .rm_done
    ; 2: no such file, 3: no such folder
    cmp r8d, 2
    je short .rm_none
    cmp r8d, 3
    je short .rm_none
    lea rcx, [`runtime error: cannot remove file: `]
    mov rdx, rbx
    call kp_fail_path
.rm_none:
    xor eax, eax
    pop rbx
    ret
.rm_done:
    mov eax, 1
    pop rbx
    ret

; kp_rename_file: rcx = old path, rdx = new path -> rax = 1; the file (or folder) takes the new
; name, replacing a file of that name in one step (MoveFileExA, replacing and writing through;
; copied and removed when it moves to another drive). A failure raises "runtime error: cannot
; rename file: " with both paths; volatile
kp_rename_file:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov rsi, rdx
    lea rcx, [`MoveFileExA`]
    call kp_k32_proc
    test rax, rax
    jz short .rn_failed
    ; MOVEFILE_REPLACE_EXISTING 1 | MOVEFILE_COPY_ALLOWED 2 | MOVEFILE_WRITE_THROUGH 8
    mov rcx, rbx
    mov rdx, rsi
    mov r8d, 11
    call rax
    test eax, eax
    jz short .rn_failed
    mov eax, 1
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret
.rn_failed:
    mov rcx, rbx
    lea rdx, [` -> `]
    call kp_concat
    mov rcx, rax
    mov rdx, rsi
    call kp_concat
    lea rcx, [`runtime error: cannot rename file: `]
    mov rdx, rax
    call kp_fail_path

; kp_make_folder: rcx = path -> rax = 1 when the folder was made (with any missing folders
; above it), 0 when a folder of that name was there already; a failure (a file of that name,
; a name the system refuses) raises "runtime error: cannot make folder: " and the path; volatile
kp_make_folder:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    lea rcx, [`CreateDirectoryA`]
    call kp_k32_proc
    test rax, rax
    jz near .mf_failed
    mov r12, rax
    ; the folders above it first, each made where it is missing: the path is cut at each
    ; separator after the first byte that does not follow a colon or another separator
    mov rcx, rbx
    call kp_strlen
    lea rcx, [rax+1]
    call kp_alloc_text
    mov rsi, rax
    xor ecx, ecx
.mf_copy:
    mov al, [rbx+rcx]
    mov [rsi+rcx], al
    inc rcx
    test al, al
    jnz short .mf_copy
    mov edi, 1
.mf_scan:
    movzx eax, byte [rsi+rdi]
    test eax, eax
    jz short .mf_last
    cmp eax, 92
    je short .mf_separator
    cmp eax, '/'
    jne short .mf_next
.mf_separator:
    movzx ecx, byte [rsi+rdi-1]
    cmp ecx, ':'
    je short .mf_next
    cmp ecx, 92
    je short .mf_next
    cmp ecx, '/'
    je short .mf_next
    mov byte [rsi+rdi], 0
    mov rcx, rsi
    xor edx, edx
    call r12
    mov byte [rsi+rdi], 92
.mf_next:
    inc rdi
    jmp short .mf_scan
.mf_last:
    mov rcx, rbx
    xor edx, edx
    call r12
    test eax, eax
    jnz short .mf_made
    mov rcx, rbx
    call kp_is_folder
    test eax, eax
    jz near .mf_failed
    xor eax, eax
    jmp short .mf_done
.mf_made:
    mov eax, 1
.mf_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
.mf_failed:
    lea rcx, [`runtime error: cannot make folder: `]
    mov rdx, rbx
    call kp_fail_path

; kp_list_folder: rcx = path of a folder -> rax = new list of the names in it (files and
; folders, without "." and ".."), sorted by their bytes; a path that is no folder raises
; "runtime error: cannot list folder: " and the path; volatile
kp_list_folder:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    and rsp, -16
    ; shadow area, then the find record (WIN32_FIND_DATAA, 320 bytes) at [rsp+32]
    sub rsp, 352
    mov rbx, rcx
    ; the pattern: the path, a backslash unless it ends in one (or is empty), and *
    call kp_strlen
    mov rcx, rbx
    lea rdx, [`\*`]
    test rax, rax
    jz short .lf_star
    movzx eax, byte [rbx+rax-1]
    cmp eax, 92
    je short .lf_star
    cmp eax, '/'
    je short .lf_star
    cmp eax, ':'
    jne short .lf_pattern
.lf_star:
    lea rdx, [`*`]
.lf_pattern:
    call kp_concat
    mov rsi, rax
    mov ecx, 8
    call kp_list_new
    mov r12, rax
    lea rcx, [`FindFirstFileA`]
    call kp_k32_proc
    test rax, rax
    jz near .lf_failed
    mov rcx, rsi
    lea rdx, [rsp+32]
    call rax
    cmp rax, -1
    je near .lf_none
    mov r13, rax
    lea rcx, [`FindNextFileA`]
    call kp_k32_proc
    mov r14, rax
.lf_entry:
    ; cFileName at +44; "." and ".." are left out
    lea rdi, [rsp+76]
    cmp byte [rdi], '.'
    jne short .lf_take
    cmp byte [rdi+1], 0
    je short .lf_skip
    cmp byte [rdi+1], '.'
    jne short .lf_take
    cmp byte [rdi+2], 0
    je short .lf_skip
.lf_take:
    mov rcx, rdi
    lea rdx, [str_noerr]
    call kp_concat
    mov rcx, r12
    mov rdx, rax
    call kp_list_push
.lf_skip:
    test r14, r14
    jz short .lf_end
    mov rcx, r13
    lea rdx, [rsp+32]
    call r14
    test eax, eax
    jnz short .lf_entry
.lf_end:
    lea rcx, [`FindClose`]
    mov rdx, r13
    call kp_k32_call1
    mov rcx, r12
    mov edx, 2
    mov r8, -1
    call kp_sort_items
    jmp short .lf_done
.lf_none:
    ; nothing matched: an empty folder (a drive's root has no "." entry), or no folder at all
    mov rcx, rbx
    call kp_is_folder
    test eax, eax
    jz short .lf_failed
    mov rax, r12
.lf_done:
    lea rsp, [rbp-48]
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
.lf_failed:
    lea rcx, [`runtime error: cannot list folder: `]
    mov rdx, rbx
    call kp_fail_path
