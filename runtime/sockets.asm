; Sockets: TCP listen, accept, receive, send, close, and waiting on several sockets at once.

; kp_sock_listen: rcx = TCP port -> rax = socket listening on every local IPv4 address (answers unchecked); volatile
kp_sock_listen:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 48
    mov rsi, rcx
    mov ecx, 0x0202
    lea rdx, [wsadata]
    call WSAStartup
    mov ecx, 2
    mov edx, 1
    mov r8d, 6
    call socket
    mov rbx, rax
    ; the address record at [rsp+32]: family 2, port in network order, address 0, 8 zeros
    mov word [rsp+32], 2
    mov eax, esi
    rol ax, 8
    mov [rsp+34], ax
    mov dword [rsp+36], 0
    mov qword [rsp+40], 0
    mov rcx, rbx
    lea rdx, [rsp+32]
    mov r8d, 16
    call bind
    ; the longest queue of waiting clients the system allows (SOMAXCONN): with a queue of 8,
    ; a ninth client arriving at once has its connection retried a second later
    mov rcx, rbx
    mov edx, 0x7fffffff
    call listen
    mov rax, rbx
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_sock_accept: rcx = listening socket -> rax = connected socket (waits for a client); volatile
kp_sock_accept:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    xor edx, edx
    xor r8d, r8d
    call accept
    mov rsp, rbp
    pop rbp
    ret

; kp_sock_recv: rcx = socket -> rax = new text of at most 4095 received bytes (empty: peer closed or error); volatile
kp_sock_recv:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rsi, rcx
    mov ecx, 4096
    call kp_alloc_text
    mov rbx, rax
    mov rcx, rsi
    mov rdx, rax
    mov r8d, 4095
    xor r9d, r9d
    call recv
    test eax, eax
    jg short .sr_got
    xor eax, eax
.sr_got:
    mov eax, eax
    mov byte [rbx+rax], 0
    mov rax, rbx
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_sock_send: rcx = socket, rdx = text -> rax = bytes sent (send's answer, -1 on an error); volatile
kp_sock_send:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov rsi, rdx
    mov rcx, rdx
    call kp_strlen
    mov rcx, rbx
    mov rdx, rsi
    mov r8, rax
    xor r9d, r9d
    call send
    movsxd rax, eax
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_sock_close: rcx = socket -> rax = closesocket's answer; shuts down the sending side first; volatile
kp_sock_close:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov edx, 1
    call shutdown
    mov rcx, rbx
    call closesocket
    movsxd rax, eax
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_sock_wait: rcx = list of sockets to read from (or accept on), rdx = list of sockets to
; send on, r8 = the most milliseconds to wait (negative: no limit) -> rax = new list of the
; sockets that are ready: those of the first list that have data, a waiting client, the end of
; the connection or an error, then those of the second that can take more data; the empty list
; when the time ran out, when both lists are empty (at once) or when select fails. select is
; found in the loaded WS2_32.DLL at the first call (the program's fixed imports lack it);
; without it every socket is given as ready; volatile
kp_sock_wait:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    and rsp, -16
    ; shadow area, the fifth argument at [rsp+32], the time limit or a name at [rsp+48]
    sub rsp, 64
    mov rbx, rcx
    mov rsi, rdx
    mov r13, r8
    mov rcx, rbx
    call kp_check_list
    mov rcx, rsi
    call kp_check_list
    mov rcx, [rbx]
    add rcx, [rsi]
    call kp_list_new
    mov r14, rax
    mov rax, [rbx]
    or rax, [rsi]
    jz near .sw_done
    ; the two sets as select takes them: a 32-bit count (padded to 8 bytes), then the sockets
    mov rcx, rbx
    call kp_fd_set
    mov rdi, rax
    mov rcx, rsi
    call kp_fd_set
    mov r12, rax
    mov rax, [ws_select]
    test rax, rax
    jnz short .sw_select
    mov rax, 'select'
    mov [rsp+48], rax
    lea rcx, [rsp+48]
    call kp_ws2_proc
    mov [ws_select], rax
    test rax, rax
    jnz short .sw_select
    ; no select: the sets stay whole, so every socket is given as ready
    jmp short .sw_collect
.sw_select:
    mov r10, rax
    ; the time limit {seconds, microseconds}, 32 bits each; none for a negative count
    xor r11d, r11d
    test r13, r13
    js short .sw_call
    mov rax, r13
    xor edx, edx
    mov ecx, 1000
    div rcx
    mov ecx, 0x7fffffff
    cmp rax, rcx
    cmova rax, rcx
    mov [rsp+48], eax
    imul edx, edx, 1000
    mov [rsp+52], edx
    lea r11, [rsp+48]
.sw_call:
    mov [rsp+32], r11
    xor ecx, ecx
    mov rdx, rdi
    cmp qword [rbx], 0
    jne short .sw_reads
    xor edx, edx
.sw_reads:
    mov r8, r12
    cmp qword [rsi], 0
    jne short .sw_writes
    xor r8d, r8d
.sw_writes:
    xor r9d, r9d
    call r10
    test eax, eax
    js short .sw_done
.sw_collect:
    mov rcx, rdi
    call .sw_append
    mov rcx, r12
    call .sw_append
.sw_done:
    mov rax, r14
    lea rsp, [rbp-48]
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
; rcx = a set: its sockets are appended to the result list in r14
.sw_append:
    push rbx
    push rsi
    push rdi
    mov rsi, rcx
    mov edi, [rsi]
    xor ebx, ebx
.sw_item:
    cmp rbx, rdi
    jae short .sw_appended
    mov rcx, r14
    mov rdx, [rsi+rbx*8+8]
    call kp_list_push
    inc rbx
    jmp short .sw_item
.sw_appended:
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_fd_set: rcx = list of sockets -> rax = new block: the count as 32 bits, 4 bytes of padding,
; then the sockets, 8 bytes each (the layout of a sockets-library set of any size); volatile
kp_fd_set:
    push rbx
    mov rbx, rcx
    mov rcx, [rbx]
    lea rcx, [rcx*8+8]
    call kp_alloc
    mov rcx, [rbx]
    mov [rax], ecx
    mov rdx, [rbx+16]
    xor r8d, r8d
.fs_next:
    cmp r8, rcx
    jae short .fs_done
    mov r9, [rdx+r8*8]
    mov [rax+r8*8+8], r9
    inc r8
    jmp short .fs_next
.fs_done:
    pop rbx
    ret

; kp_sock_nonblocking: rcx = socket -> rax = 0 when it is now non-blocking, else -1: from then on
; accept, recv and send on it return at once instead of waiting (ioctlsocket with FIONBIO,
; found in the loaded WS2_32.DLL at the first call); volatile
kp_sock_nonblocking:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    ; shadow area, then a name or the mode word at [rsp+32]
    sub rsp, 48
    mov rbx, rcx
    mov rax, [ws_ioctl]
    test rax, rax
    jnz short .nb_call
    mov rax, 'ioctlsoc'
    mov [rsp+32], rax
    mov dword [rsp+40], 'ket'
    lea rcx, [rsp+32]
    call kp_ws2_proc
    mov [ws_ioctl], rax
    test rax, rax
    jz short .nb_fail
.nb_call:
    mov dword [rsp+32], 1
    mov rcx, rbx
    mov edx, 0x8004667E
    lea r8, [rsp+32]
    call rax
    test eax, eax
    jnz short .nb_fail
    xor eax, eax
    jmp short .nb_done
.nb_fail:
    mov rax, -1
.nb_done:
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_sock_error: no argument -> rax = the sockets library's code for the last socket call that
; failed (WSAGetLastError): 10035 when a non-blocking call would have had to wait; volatile
kp_sock_error:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    call WSAGetLastError
    mov eax, eax
    mov rsp, rbp
    pop rbp
    ret

; kp_ws2_proc: rcx = function name -> rax = its address in the loaded WS2_32.DLL, or 0; volatile
kp_ws2_proc:
    push rbp
    mov rbp, rsp
    sub rsp, 16
    mov rax, 'WS2_32.D'
    mov [rsp], rax
    mov dword [rsp+8], 'LL'
    mov rdx, rcx
    mov rcx, rsp
    call kp_resolve
    mov rsp, rbp
    pop rbp
    ret
